/*
 * Writes an element's subtree directly from the libxml2 tree to a callback, with a filter deciding
 * for each element it reaches whether it is written whole, written empty or left out. A first pass
 * over the tree refuses what this code would spell differently from the library; only then does
 * output start. The walk keeps its open elements on a stack of its own and gives all markup to a
 * buffering writer. A start tag stays without its ">" until some content is written, because the
 * filter may still leave out every child.
 */
#include "xml/filtered_save.h"

#include <string>
#include <vector>

#include <libxml/parserInternals.h>

#include "parsed_copy.h"
#include "state.h"
#include "text_nodes.h"
#include "xml/error.h"

namespace tessaly::xml {

using namespace detail;

namespace {

// A null pointer gives an empty view, so nodes without content need no test at the call.
std::string_view viewOf(const xmlChar* text) {
    return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

// The bytes as the library's writer spells them (XML, UTF-8, no declaration, no indentation), collected
// into pieces for write.
class Writer {
public:
    // Only a reference to the callback is kept, so the callable must outlive the writer.
    explicit Writer(const std::function<void(std::string_view)>& write) : write_(write) {
        out_.reserve(kPiece);
    }

    // The size is tested after the append, so a piece can be longer than kPiece but never splits a
    // text passed in here: 65,530 bytes held and 10 more go out as one piece of 65,540.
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
        // The callback never receives an empty piece.
        if (!out_.empty()) {
            write_(out_);
            out_.clear();
        }
    }

private:
    static constexpr std::size_t kPiece = 64 * 1024;

    // Copies runs of ordinary bytes in one go; plain is where the run not yet copied begins. For
    // "a<b" the step at i = 1 appends "a" and "&lt;" and sets plain to 2, and the last line
    // appends "b". Going byte by byte is enough for UTF-8, whose multi-byte characters contain no
    // ASCII bytes.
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
                // An empty reference leaves the character in the plain run, so a quote in text
                // content is written as it is.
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
        // The rest goes through raw, even when it is empty, because the size test is made there.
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
        // A value can be spread over several child nodes, written here one after another; an
        // attribute without children comes out as name="".
        for (xmlNodePtr t = a->children; t; t = t->next) {
            out.attributeValue(viewOf(t->content));
        }
        out.raw("\"");
    }
}

// Whether the library's writer spells the subtree's nodes as they are, as startTag and saveFiltered do: no
// namespaces, no entity references, no CDATA section it splits, no text it writes without escapes.
bool writtenAsIs(xmlNodePtr root) {
    // An own stack instead of recursion, so a deep tree cannot exhaust the call stack. The order
    // of visits does not matter: one unsuitable node decides the answer.
    std::vector<xmlNodePtr> pending{root};
    while (!pending.empty()) {
        xmlNodePtr n = pending.back();
        pending.pop_back();
        switch (n->type) {
        case XML_ELEMENT_NODE:
            // startTag writes the bare name and no declarations, so a prefix or a declaration
            // would be lost.
            if (n->ns || n->nsDef) {
                return false;
            }
            for (xmlAttrPtr a = n->properties; a; a = a->next) {
                if (a->ns) {
                    return false;
                }
                for (xmlNodePtr t = a->children; t; t = t->next) {
                    if (t->type != XML_TEXT_NODE) {
                        return false;
                    }
                }
            }
            for (xmlNodePtr c = n->children; c; c = c->next) {
                pending.push_back(c);
            }
            break;
        case XML_TEXT_NODE:
            // libxml2 marks text to be written unescaped by this shared name, so the address is
            // compared and not the characters.
            if (n->name == xmlStringTextNoenc) {
                return false;
            }
            break;
        case XML_CDATA_SECTION_NODE:
            if (viewOf(n->content).find("]]>") != std::string_view::npos) {
                return false;
            }
            break;
        case XML_COMMENT_NODE:
        case XML_PI_NODE:
            break;
        default:
            return false;
        }
    }
    return true;
}

// An element whose start tag is written but not yet finished. Whether started was set by the time
// its children run out decides between "</name>" and "/>".
struct Open {
    xmlNodePtr element;
    xmlNodePtr next; // the next child to write
    std::size_t depth;
    bool keepWhiteSpace; // for its text
    bool started;        // ">" written
};

} // namespace

// Returns false before write is called for the first time, so the caller can still save in another
// way. True means the output is complete, which includes no output at all when the filter leaves
// out the root.
bool saveFiltered(const Node& element, Saved saved, const std::function<Kept(const ElementView&)>& filter,
                  const std::function<void(std::string_view)>& write) {
    if (!element) {
        throw Error(Errc::InvalidArgument, "no node");
    }
    // Held until the return, so filter and write both run under the lock.
    Locked lock(element);
    xmlNodePtr root = raw(element);
    const bool asCopy = saved == Saved::Copy;
    CopyFindings found;
    if (root->type != XML_ELEMENT_NODE || (asCopy && (!copiesAsParsed(root, found) || found.namespaces)) ||
        (!asCopy && !writtenAsIs(root))) {
        return false;
    }
    Writer out(write);
    std::vector<Open> open;
    const auto enter = [&](xmlNodePtr e, std::size_t depth, bool inheritedKeep) {
        // 1 keeps white space, -1 takes over the parent's setting and any other value drops it.
        // Outside copy mode the fixed 1 makes keep true throughout.
        const int space = asCopy ? ownSpace(e) : 1;
        const bool keep = space == 1 || (space == -1 && inheritedKeep);
        const Kept kept = filter(asCopy ? ElementView(e, depth, keep ? 1 : 0) : ElementView(e, depth));
        // Asked before anything is written, so a child left out does not finish its parent's start
        // tag: an element that loses all its children ends as "<a/>".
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
            // This can move the stack's entries, so a reference to one must not be used after
            // enter returns.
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
        // Advanced before the switch, because enter may push onto the stack and leave top
        // dangling.
        top.next = c->next;
        switch (c->type) {
        case XML_ELEMENT_NODE:
            enter(c, top.depth + 1, top.keepWhiteSpace);
            break;
        case XML_TEXT_NODE:
            if (!asCopy) {
                content(top); // even an empty text node makes the element no empty element
                out.text(viewOf(c->content));
            } else if (keptText(c, top.keepWhiteSpace)) {
                // Neighbouring text nodes count as one text: keptText is asked once, for the
                // first, and top.next moves past the run. Empty nodes in it write nothing, so they
                // alone do not keep the element from ending in "/>".
                for (; top.next && top.next->type == XML_TEXT_NODE; top.next = top.next->next) {
                }
                for (xmlNodePtr t = c; t != top.next; t = t->next) {
                    if (t->content && *t->content) {
                        content(top);
                        out.text(viewOf(t->content));
                    }
                }
            } else {
                // The whole run is passed over, so its later nodes are not judged on their own.
                for (; top.next && top.next->type == XML_TEXT_NODE; top.next = top.next->next) {
                }
            }
            break;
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
            // Without content the target is followed directly by "?>", with no space.
            if (c->content) {
                out.raw(" ");
                out.raw(viewOf(c->content));
            }
            out.raw("?>");
            break;
        default:
            break; // the checks above let no other kind of node through
        }
    }
    out.raw("\n");
    out.flush();
    return true;
}

} // namespace tessaly::xml
