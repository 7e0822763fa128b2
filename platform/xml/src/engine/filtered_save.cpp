#include "xml/filtered_save.h"

#include <string>
#include <vector>

#include "parsed_copy.h"
#include "state.h"
#include "text_nodes.h"
#include "xml/error.h"

namespace tessaly::xml {

using namespace detail;

namespace {

std::string_view viewOf(const xmlChar* text) {
    return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

// The bytes as the library's writer spells them (XML, UTF-8, no declaration, no indentation), collected
// into pieces for write.
class Writer {
public:
    explicit Writer(const std::function<void(std::string_view)>& write) : write_(write) {
        out_.reserve(kPiece);
    }

    void raw(std::string_view text) {
        out_.append(text);
        if (out_.size() >= kPiece) {
            flush();
        }
    }
    // Text content: "<", ">", "&" and carriage returns as references.
    void text(std::string_view text) { escaped(text, false); }
    // Attribute values: also quotes, tabs and line feeds.
    void attributeValue(std::string_view text) { escaped(text, true); }
    void flush() {
        if (!out_.empty()) {
            write_(out_);
            out_.clear();
        }
    }

private:
    static constexpr std::size_t kPiece = 64 * 1024;

    void escaped(std::string_view text, bool attribute) {
        std::size_t plain = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            std::string_view reference;
            switch (text[i]) {
            case '<':
                reference = "&lt;";
                break;
            case '>':
                reference = "&gt;";
                break;
            case '&':
                reference = "&amp;";
                break;
            case '\r':
                reference = "&#13;";
                break;
            case '"':
                reference = attribute ? "&quot;" : "";
                break;
            case '\n':
                reference = attribute ? "&#10;" : "";
                break;
            case '\t':
                reference = attribute ? "&#9;" : "";
                break;
            default:
                break;
            }
            if (!reference.empty()) {
                out_.append(text.substr(plain, i - plain));
                out_.append(reference);
                plain = i + 1;
            }
        }
        raw(text.substr(plain));
    }

    const std::function<void(std::string_view)>& write_;
    std::string out_;
};

void startTag(Writer& out, xmlNodePtr element) {
    out.raw("<");
    out.raw(viewOf(element->name));
    for (xmlAttrPtr a = element->properties; a; a = a->next) {
        out.raw(" ");
        out.raw(viewOf(a->name));
        out.raw("=\"");
        for (xmlNodePtr t = a->children; t; t = t->next) {
            out.attributeValue(viewOf(t->content));
        }
        out.raw("\"");
    }
}

struct Open {
    xmlNodePtr element;
    xmlNodePtr next; // the next child to write
    std::size_t depth;
    bool keepWhiteSpace; // for its text
    bool started;        // ">" written
};

} // namespace

bool saveFiltered(const Node& element, bool keepWhiteSpace,
                  const std::function<Kept(const ElementView&)>& filter,
                  const std::function<void(std::string_view)>& write) {
    if (!element) {
        throw Error(Errc::InvalidArgument, "no node");
    }
    Locked lock(element);
    xmlNodePtr root = raw(element);
    CopyFindings found;
    if (root->type != XML_ELEMENT_NODE || !copiesAsParsed(root, found) || found.namespaces) {
        return false;
    }
    Writer out(write);
    std::vector<Open> open;
    const auto enter = [&](xmlNodePtr e, std::size_t depth, bool inheritedKeep) {
        const int space = ownSpace(e);
        const bool keep = keepWhiteSpace || space == 1 || (space == -1 && inheritedKeep);
        const Kept kept = filter(ElementView(e, depth, keep ? 1 : 0));
        if (kept == Kept::Not) {
            return false;
        }
        if (!open.empty() && !open.back().started) {
            out.raw(">");
            open.back().started = true;
        }
        startTag(out, e);
        if (kept == Kept::Empty) {
            out.raw("/>");
        } else {
            open.push_back({e, e->children, depth, keep, false});
        }
        return true;
    };
    const auto content = [&](Open& parent) {
        if (!parent.started) {
            out.raw(">");
            parent.started = true;
        }
    };
    if (!enter(root, 0, false)) {
        out.flush();
        return true; // the root itself is left out: the document holds nothing
    }
    while (!open.empty()) {
        Open& top = open.back();
        xmlNodePtr c = top.next;
        if (!c) {
            if (top.started) {
                out.raw("</");
                out.raw(viewOf(top.element->name));
                out.raw(">");
            } else {
                out.raw("/>");
            }
            open.pop_back();
            continue;
        }
        top.next = c->next;
        switch (c->type) {
        case XML_ELEMENT_NODE:
            enter(c, top.depth + 1, top.keepWhiteSpace);
            break;
        case XML_TEXT_NODE: {
            const bool kept = keptText(c, top.keepWhiteSpace);
            xmlNodePtr t = c;
            for (; t && t->type == XML_TEXT_NODE; t = t->next) {
                if (kept && t->content && *t->content) {
                    content(top);
                    out.text(viewOf(t->content));
                }
            }
            top.next = t;
            break;
        }
        case XML_CDATA_SECTION_NODE:
            content(top);
            out.raw("<![CDATA[");
            out.raw(viewOf(c->content));
            out.raw("]]>");
            break;
        case XML_COMMENT_NODE:
            content(top);
            out.raw("<!--");
            out.raw(viewOf(c->content));
            out.raw("-->");
            break;
        case XML_PI_NODE:
            content(top);
            out.raw("<?");
            out.raw(viewOf(c->name));
            if (c->content) {
                out.raw(" ");
                out.raw(viewOf(c->content));
            }
            out.raw("?>");
            break;
        default:
            break; // copiesAsParsed lets no other kind of node through
        }
    }
    out.raw("\n");
    out.flush();
    return true;
}

} // namespace tessaly::xml
