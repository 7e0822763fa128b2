/*
 * Formats directory entries as Unix-style listing lines in local time. ListingLine adds no spaces
 * around the time, because GetFileTimeText brings its own.
 */
#include "ftp/listing.h"

namespace tessaly::ftp {
namespace {

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string TwoDigits(int v) {
    std::string s = std::to_string(v);
    return s.size() < 2 ? "0" + s : s;
}

} // namespace

std::string GetFileTimeText(std::time_t modified, std::time_t now) {
    tm t{};
    localtime_r(&modified, &t);
    const std::string monthDay = std::string(kMonths[t.tm_mon]) + " " + TwoDigits(t.tm_mday);
    // Whole days, rounded toward zero. A file dated in the future gets zero or less and so shows a
    // time of day, not a year.
    const long long days = (static_cast<long long>(now) - static_cast<long long>(modified)) / 86400;
    if (days <= 356)
        return " " + monthDay + " " + TwoDigits(t.tm_hour) + ":" + TwoDigits(t.tm_min) + " ";
    return " " + monthDay + " " + std::to_string(t.tm_year + 1900) + " ";
}

std::string ListingLine(const FsEntry& entry, std::time_t now) {
    std::string size = std::to_string(entry.size);
    // Right-aligns the size in 14 columns; a longer number is written in full and widens the line.
    if (size.size() < 14)
        size.insert(0, 14 - size.size(), ' ');
    return std::string(entry.directory ? "drwx------" : "-rwx------") + " 1 user group " + size +
           GetFileTimeText(entry.modified, now) + entry.name + "\r\n";
}

} // namespace tessaly::ftp
