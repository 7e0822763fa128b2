/*
 * Finds menu items in the program configuration, by id or by their default mark, and runs their
 * exec element through the shell. Run reports an incomplete element as S_FALSE, which ExecMenuItem
 * turns into "not handled" and ExecDefaultMenuItem passes on.
 */
#include "settings/menu_items.h"

#include <string>

#include "com/combstr.h"
#include "com/comvariant.h"
#include "os/error.h"
#include "os/shell.h"
#include "settings/program_config.h"
#include "xml/error.h"
#include "xml/node_list.h"

namespace quarrine {
namespace {

constexpr int kFirstItemId = 100;
constexpr std::size_t kFileLimit = 259;
constexpr std::size_t kVerbLimit = 15;

// Runs the exec element: S_FALSE when it names no file or no verb.
HRESULT Run(const tessaly::xml::Node& exec) {
    const auto file = exec.getAttribute("file");
    const std::string dir = exec.getAttribute("dir").value_or("");
    const auto verb = exec.getAttribute("verb");
    if (!file || !verb)
        return S_FALSE;
    // Overlong values are refused, not cut, so a shortened path is never run.
    if (file->size() > kFileLimit || dir.size() > kFileLimit || verb->size() > kVerbLimit)
        return E_INVALIDARG;
    try {
        tessaly::os::shellExecute(*verb, *file, {}, dir);
        return S_OK;
    } catch (const tessaly::os::OsError& error) {
        // An error whose code is not a failure would look like success to the caller, so it
        // becomes E_FAIL.
        return FAILED(error.hresult()) ? error.hresult() : E_FAIL;
    }
}

} // namespace

// The third item (position 2) without an id gets 102. An id of "7" gives 7, and one that is no
// number, such as "abc", falls back to 102.
int MenuItemId(const tessaly::xml::Node& item, std::size_t position) {
    const int byPosition = kFirstItemId + static_cast<int>(position);
    const auto id = item.getAttribute("id");
    if (!id)
        return byPosition;
    CComVariant value{CComBSTR(std::string_view(*id))};
    return SUCCEEDED(value.ChangeType(VT_I4)) ? value.lVal : byPosition;
}

HRESULT ExecMenuItem(int id, bool& handled) {
    handled = false;
    try {
        const tessaly::xml::Node root = GetProgramConfig();
        if (!root)
            return S_OK;
        const tessaly::xml::NodeList items = root.selectNodes("menu/menuitem");
        for (std::size_t position = 0; position < items.size(); ++position) {
            // Items are tried in document order, so of two with the same id only the first counts,
            // even when it has nothing to run.
            if (MenuItemId(items.at(position), position) != id)
                continue;
            const tessaly::xml::Node exec = items.at(position).selectSingleNode("exec");
            const HRESULT hr = exec ? Run(exec) : S_FALSE;
            if (hr == S_FALSE)
                return S_OK;
            // Set for a failed run as well: the item was found, and hr tells how it went.
            handled = true;
            return hr;
        }
    } catch (const tessaly::xml::Error&) {
        // a document that cannot be read runs nothing
    }
    return S_OK;
}

HRESULT ExecDefaultMenuItem() {
    try {
        const tessaly::xml::Node root = GetProgramConfig();
        const tessaly::xml::Node exec =
            root ? root.selectSingleNode("menu/menuitem[@default='true']/exec") : tessaly::xml::Node();
        return exec ? Run(exec) : S_FALSE;
    } catch (const tessaly::xml::Error&) {
        return S_FALSE;
    }
}

} // namespace quarrine
