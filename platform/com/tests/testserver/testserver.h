// The classes of the test in-process server.
#pragma once

#include "../test_interfaces.h"
#include "com/guid.h"

inline constexpr CLSID CLSID_TestWidget{
    0x5A3F0C11, 0x2B6D, 0x4E8A, {0x9C, 0x41, 0x7D, 0x0E, 0x62, 0x18, 0xA4, 0x20}};
inline constexpr CLSID CLSID_TestGadget{
    0x5A3F0C11, 0x2B6D, 0x4E8A, {0x9C, 0x41, 0x7D, 0x0E, 0x62, 0x18, 0xA4, 0x21}};
inline constexpr CATID CATID_TestCounters{
    0x5A3F0C11, 0x2B6D, 0x4E8A, {0x9C, 0x41, 0x7D, 0x0E, 0x62, 0x18, 0xA4, 0x30}};

// Dispatch identifiers of the widget: its counter value and the thread it runs on (gettid).
constexpr LONG DISPID_WIDGET_VALUE = 1;
constexpr LONG DISPID_WIDGET_THREAD = 2;
