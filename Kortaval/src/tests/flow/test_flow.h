// The test flow: a local server whose class is registered in the flow category, and a second class of the
// same server outside it. What the tests of flows and of their callers rely on:
// - InitNew gives the flow a new GUID in braces as its ID and the settings Image/Metadata/EmbedMetadata
//   (VT_BOOL true), Image/Quality (VT_I4 80) and Name (VT_BSTR "test flow");
// - Save writes _FlowId, _FlowDescription, _FlowTimeLastUsed, _FlowStyleSheet and every setting with the type
//   it holds, and ExtraKeys (the other keys, joined by ";") when there are any; Load reads them back;
// - Property put sets a setting (VT_EMPTY removes it; _FlowDescription and _FlowTimeLastUsed set those) and
//   Property get reads one, "Instance" giving "<process id>:<object number>" of the flow object;
// - every call of Execute, DisplayWindow and SetProperties adds a line to the calls file, its fields
//   separated by tabs: the call's name, the instance, then its arguments; GetOutputFilePath answers the
//   scanned file of the last Execute, failed or not;
// - InitNew, Load, Save, Execute and ID fail (E_FAIL) while a line of the fail file names them; Execute also
//   fails, logging nothing, for a scanned file whose name a line "Execute <name>" gives.
#pragma once

#include "com/guid.h"

inline constexpr CLSID CLSID_TestFlow{
    0x5D0C7E1A, 0x3B2F, 0x4C61, {0x9A, 0x47, 0x1E, 0x8B, 0x60, 0x2D, 0xF3, 0x01}};
inline constexpr CLSID CLSID_TestNotAFlow{
    0x5D0C7E1A, 0x3B2F, 0x4C61, {0x9A, 0x47, 0x1E, 0x8B, 0x60, 0x2D, 0xF3, 0x02}};

inline constexpr char16_t kTestFlowProgId[] = u"Kortaval.TestFlow";
inline constexpr char16_t kTestNotAFlowProgId[] = u"Kortaval.TestNotAFlow";

// Files in $TESSALY_ROOT.
inline constexpr char kTestFlowCallsFile[] = "test_flow.calls";
inline constexpr char kTestFlowFailFile[] = "test_flow.fail";
