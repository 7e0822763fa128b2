/*
 * Assigns by copying words and touches no other member.
 */
#include "messaging/discover_ip.h"

CDiscoverIP& CDiscoverIP::operator=(const CDiscoverIP& other) {
    words = other.words;
    return *this;
}
