/*
 * Rewrites a pattern into XPath that tests names as they are written, prefix included, so that an
 * element or attribute prefix needs no declaration to be matched. Rewriter goes over the input
 * once, from left to right, and appends to its output. After each token prev_ records its kind,
 * which decides whether the next name or '*' is an operand or an operator. For example, p:a/@b
 * becomes *[name()='p:a']/@b. An unterminated literal throws; other malformed input is passed on
 * without complaint.
 */
#include "pattern.h"

#include "xml/error.h"

namespace tessaly::xml::detail {

namespace {

// What came before a token, as far as XPath's disambiguation rules need it.
enum class Prev { Nothing, Operator, At, Axis, Open, Operand };

// Bytes from 0x80 up count as letters, which keeps multi-byte UTF-8 characters whole inside a
// name.
bool isNameStart(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
}

bool isNameChar(unsigned char c) {
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

class Rewriter {
public:
    explicit Rewriter(std::string_view in) : in_(in) { out_.reserve(in.size() * 2); }

    std::string run() {
        while (i_ < in_.size()) {
            const char c = in_[i_];
            if (isSpace(c)) {
                out_.push_back(c);
                ++i_;
            } else if (c == '\'' || c == '"') {
                literal(c);
            } else if (isNameStart(static_cast<unsigned char>(c))) {
                name();
            } else if (c >= '0' && c <= '9') {
                number();
            } else if (c == '.' && i_ + 1 < in_.size() && in_[i_ + 1] >= '0' && in_[i_ + 1] <= '9') {
                // A dot before a digit starts a number such as .5; left to punctuation, it would
                // be the context node.
                number();
            } else {
                punctuation(c);
            }
        }
        // Moving the output out leaves the object good for one run.
        return std::move(out_);
    }

private:
    // In div div div the first name is an operand, so the second is an operator and the third a
    // name test again.
    bool nameAllowed() const { return prev_ != Prev::Operand; }

    void literal(char quote) {
        const std::size_t end = in_.find(quote, i_ + 1);
        if (end == in_.npos) {
            throw Error(Errc::InvalidExpression,
                        "unterminated string literal in \"" + std::string(in_) + "\"");
        }
        out_.append(in_.substr(i_, end + 1 - i_));
        i_ = end + 1;
        prev_ = Prev::Operand;
    }

    void number() {
        const std::size_t start = i_;
        while (i_ < in_.size() && ((in_[i_] >= '0' && in_[i_] <= '9') || in_[i_] == '.')) {
            ++i_;
        }
        out_.append(in_.substr(start, i_ - start));
        prev_ = Prev::Operand;
    }

    std::size_t ncname(std::size_t at) const {
        while (at < in_.size() && isNameChar(static_cast<unsigned char>(in_[at]))) {
            ++at;
        }
        return at;
    }

    std::size_t skipSpace(std::size_t at) const {
        while (at < in_.size() && isSpace(in_[at])) {
            ++at;
        }
        return at;
    }

    void name() {
        const std::size_t start = i_;
        std::size_t end = ncname(i_);
        bool prefixed = false;
        bool wildcard = false;
        // One colon joins a prefix to a name or '*'; two belong to an axis and are left for later.
        if (end + 1 < in_.size() && in_[end] == ':' && in_[end + 1] != ':') {
            if (in_[end + 1] == '*') {
                wildcard = true;
                end += 2;
            } else if (isNameStart(static_cast<unsigned char>(in_[end + 1]))) {
                prefixed = true;
                end = ncname(end + 1);
            }
        }
        const std::string_view text = in_.substr(start, end - start);
        i_ = end;
        if (!nameAllowed()) {
            out_.append(text); // an operator name: and, or, div, mod
            prev_ = Prev::Operator;
            return;
        }
        // Looks past white space without moving i_, so run still copies that space.
        const std::size_t next = skipSpace(i_);
        if (next < in_.size() && in_[next] == '(') {
            out_.append(text); // a function name or a node type test
            prev_ = Prev::Open;
            return;
        }
        if (next + 1 < in_.size() && in_[next] == ':' && in_[next + 1] == ':') {
            out_.append(text);
            axis_ = text;
            prev_ = Prev::Axis;
            return;
        }
        nameTest(text, prefixed, wildcard);
        prev_ = Prev::Operand;
    }

    void nameTest(std::string_view text, bool prefixed, bool wildcard) {
        const bool onAttribute = prev_ == Prev::At || (prev_ == Prev::Axis && axis_ == "attribute");
        const bool onNamespace = prev_ == Prev::Axis && axis_ == "namespace";
        // An unprefixed attribute has no namespace, so the plain test already matches it. An
        // unprefixed element may be in a default namespace, where a plain test would miss it, so
        // it gets a name() test.
        if (onNamespace || (onAttribute && !prefixed && !wildcard)) {
            out_.append(text);
            return;
        }
        if (wildcard) {
            // p:* loses its '*' and becomes *[starts-with(name(),'p:')]. isNameChar admits no
            // quote, so the text cannot end the literal early.
            out_.append("*[starts-with(name(),'").append(text.substr(0, text.size() - 1)).append("')]");
        } else {
            out_.append("*[name()='").append(text).append("']");
        }
    }

    void punctuation(char c) {
        const auto two = [&](const char* op) {
            return in_.compare(i_, 2, op) == 0;
        };
        std::size_t length = 1;
        Prev next = Prev::Operator;
        switch (c) {
        case '@':
            next = Prev::At;
            break;
        case '(':
        case '[':
        case ',':
            next = Prev::Open;
            break;
        case ')':
        case ']':
            next = Prev::Operand;
            break;
        case '.':
            length = two("..") ? 2 : 1;
            next = Prev::Operand;
            break;
        case ':':
            length = two("::") ? 2 : 1;
            next = length == 2 ? Prev::Open : Prev::Operator;
            if (length == 2) {
                // After an axis the name test of that axis follows.
                out_.append("::");
                i_ += 2;
                prev_ = Prev::Axis;
                return;
            }
            break;
        case '*':
            // After an operand '*' multiplies: in 2 * * the first is an operator and the second a
            // wildcard.
            next = nameAllowed() ? Prev::Operand : Prev::Operator;
            break;
        case '$': {
            // A variable is taken whole, prefix included; otherwise its name would be turned into
            // a name test.
            const std::size_t start = i_;
            i_ = ncname(i_ + 1);
            if (i_ + 1 < in_.size() && in_[i_] == ':' && in_[i_ + 1] != ':') {
                i_ = ncname(i_ + 1);
            }
            out_.append(in_.substr(start, i_ - start));
            prev_ = Prev::Operand;
            return;
        }
        case '/':
        case '!':
        case '<':
        case '>':
            length = (two("//") || two("!=") || two("<=") || two(">=")) ? 2 : 1;
            break;
        default:
            break;
        }
        out_.append(in_.substr(i_, length));
        i_ += length;
        prev_ = next;
    }

    // Both views, in_ and axis_, point into the caller's text, which must outlive the object.
    std::string_view in_;
    std::size_t i_ = 0;
    std::string out_;
    Prev prev_ = Prev::Nothing;
    std::string_view axis_;
};

} // namespace

std::string patternToXPath(std::string_view pattern) {
    return Rewriter(pattern).run();
}

} // namespace tessaly::xml::detail
