// The pattern is parsed into a tree, compiled into the instructions of a backtracking-free machine (one
// thread per instruction and text position, threads in priority order), and run over the text once: the time
// is linear in the text whatever the pattern, and nothing recurses over the text. "!" runs its item as a
// machine of its own from the position at hand, once per position.
#include "com/atlrx.h"

#include <limits>
#include <optional>
#include <utility>

namespace {

// Marks a capture slot that no Save has written; position 0 is a real one and could not serve.
constexpr std::size_t kUnset = std::numeric_limits<std::size_t>::max();

// Nodes name one another by index into Program::trees, not by pointer, so the links hold when the
// vector grows during parsing.
struct Tree {
    enum class Kind { Char, Any, Class, Group, Repeat, Not, Start, End };
    explicit Tree(Kind k) : kind(k) {}
    Kind kind;
    unsigned char ch = 0;
    int set = -1;                               // Class: index of the character set
    std::vector<std::vector<int>> alternatives; // Group: each alternative a sequence of trees
    int capture = -1;                           // Group: the captured group's number, -1 for none
    int child = -1;                             // Repeat, Not
    char repeat = 0;                            // '*', '+' or '?'
    bool lazy = false;
};

// Ranges include both ends and are compared as unsigned bytes. With "[^a-c]", 'b' falls in a range
// and gives false, while 'd' falls in none and gives true.
struct CharSet {
    std::vector<std::pair<unsigned char, unsigned char>> ranges;
    bool negated = false;
    bool contains(unsigned char c) const {
        for (const auto& [first, last] : ranges)
            if (c >= first && c <= last)
                return !negated;
        return negated;
    }
};

// Targets are indexes into Program::code. An instruction that neither branches nor ends the match
// goes on to the one after it; Not does so too, its x being where the code of its item starts.
struct Instruction {
    enum class Op { Char, Any, Class, Split, Jump, Save, Start, End, Not, Match };
    explicit Instruction(Op o, unsigned char c = 0, int target = 0) : op(o), ch(c), x(target) {}
    Op op;
    unsigned char ch = 0;
    int x = 0; // Split: the preferred branch; Jump: the target; Class: the set; Save: the slot; Not: the item
    int y = 0; // Split: the other branch
};

// What the abbreviations stand for, in the pattern language itself.
std::optional<std::string_view> abbreviation(char letter) {
    switch (letter) {
    case 'a':
        return "[a-zA-Z0-9]";
    case 'b':
        return "[ \t]";
    case 'c':
        return "[a-zA-Z]";
    case 'd':
        return "[0-9]";
    case 'h':
        return "[0-9a-fA-F]";
    // The pair stands first, so "\r\n" is preferred as one line break over a lone "\r".
    case 'n':
        return "\r\n|\r|\n";
    case 'q':
        return "\"[^\"]*\"|'[^']*'";
    case 'w':
        return "[a-zA-Z]+";
    case 'z':
        return "[0-9]+";
    default:
        return std::nullopt;
    }
}

} // namespace

// What Parse leaves behind for Match. The parser fills trees, sets and captures, the compiler
// turns the trees into code, and the machine reads code, sets and captures without changing them.
struct CAtlRegExp::Program {
    std::vector<Tree> trees;
    std::vector<CharSet> sets;
    std::vector<Instruction> code;
    int captures = 0;
};

namespace {

// Recursive descent over the pattern: group reads sequences of items, atom reads one item and
// quantified its suffix. They return indexes into the program's trees, or -1 on an error; error()
// has to be asked before the result is used.
class Parser {
public:
    Parser(CAtlRegExp::Program& program, std::string_view text) : p_(program), s_(text) {}

    // The alternatives up to the closing character (none: the end of the text) as one group.
    int group(std::optional<char> close, int capture) {
        // Built locally and added last, because parsing the items adds trees of their own and may
        // move the vector.
        Tree g(Tree::Kind::Group);
        g.capture = capture;
        std::vector<int> sequence;
        for (;;) {
            if (failed())
                return -1;
            if (i_ == s_.size()) {
                if (close)
                    fail(*close == ')' ? REPARSE_ERROR_PAREN_EXPECTED : REPARSE_ERROR_BRACE_EXPECTED);
                break;
            }
            const char c = s_[i_];
            if (close && c == *close) {
                ++i_;
                break;
            }
            if (c == '|') {
                ++i_;
                // An empty sequence is kept as an alternative: "a|" has the alternatives "a" and
                // nothing, the second matching empty text.
                g.alternatives.push_back(std::move(sequence));
                sequence.clear();
                continue;
            }
            // Reached by a closing character other than the awaited one, as in "a)" or "({a)". A
            // "]" outside a set is not special and becomes a literal.
            if (c == ')' || c == '}') {
                fail(REPARSE_ERROR_UNEXPECTED);
                return -1;
            }
            const int item = quantified(atom());
            if (item >= 0)
                sequence.push_back(item);
        }
        g.alternatives.push_back(std::move(sequence));
        return add(std::move(g));
    }

    REParseError error() const { return error_; }

private:
    bool failed() const { return error_ != REPARSE_ERROR_OK; }
    // The first error stays, so what callers report while unwinding does not hide the cause.
    void fail(REParseError error) {
        if (!failed())
            error_ = error;
    }
    int add(Tree tree) {
        p_.trees.push_back(std::move(tree));
        return static_cast<int>(p_.trees.size() - 1);
    }
    int literal(unsigned char c) {
        Tree t(Tree::Kind::Char);
        t.ch = c;
        return add(std::move(t));
    }

    // Needs at least one character left; both the loop in group and the "!" case check that before
    // calling.
    int atom() {
        const char c = s_[i_++];
        switch (c) {
        case '(':
            return group(')', -1);
        case '{':
            // The number is taken before the inside is parsed, so captures count by opening brace:
            // in "{a{b}}" the outer is 0 and the inner 1.
            return group('}', p_.captures++);
        case '[':
            return charSet();
        case '.':
            return add(Tree(Tree::Kind::Any));
        case '^':
            return add(Tree(Tree::Kind::Start));
        case '$':
            return add(Tree(Tree::Kind::End));
        case '!': {
            if (i_ == s_.size()) {
                fail(REPARSE_ERROR_EMPTY_REPEATOP);
                return -1;
            }
            Tree negation(Tree::Kind::Not);
            // The quantifier goes to the item and not to the negation: "!a+" is the negation of
            // "a+". In "!ab" the negated item is "a" alone.
            negation.child = quantified(atom());
            return failed() ? -1 : add(std::move(negation));
        }
        case '*':
        case '+':
        case '?':
            fail(REPARSE_ERROR_EMPTY_REPEATOP);
            return -1;
        case '\\': {
            if (i_ == s_.size()) {
                fail(REPARSE_ERROR_UNEXPECTED);
                return -1;
            }
            const char escaped = s_[i_++];
            if (const auto expansion = abbreviation(escaped)) {
                // The inner parser adds to the same program, so its index is valid here, and its
                // group makes a following quantifier apply to the whole expansion. Its error is
                // not looked at, so an abbreviation must itself be a valid pattern.
                Parser inner(p_, *expansion);
                return inner.group(std::nullopt, -1);
            }
            return literal(static_cast<unsigned char>(escaped));
        }
        default:
            return literal(static_cast<unsigned char>(c));
        }
    }

    int quantified(int item) {
        if (failed() || i_ == s_.size() || (s_[i_] != '*' && s_[i_] != '+' && s_[i_] != '?'))
            return item;
        Tree repeat(Tree::Kind::Repeat);
        repeat.child = item;
        repeat.repeat = s_[i_++];
        if (i_ < s_.size() && s_[i_] == '?') {
            repeat.lazy = true;
            ++i_;
        }
        if (i_ < s_.size() && (s_[i_] == '*' || s_[i_] == '+' || s_[i_] == '?')) {
            fail(REPARSE_ERROR_EMPTY_REPEATOP);
            return -1;
        }
        return add(std::move(repeat));
    }

    // Starts just after the "[" that atom has taken.
    int charSet() {
        CharSet set;
        if (i_ < s_.size() && s_[i_] == '^') {
            set.negated = true;
            ++i_;
        }
        // A backslash makes the next character stand for itself, so "\]" puts a bracket in the
        // set. Abbreviations are not expanded here: "[\d]" holds just the letter d. False means
        // the text ended.
        auto next = [this](unsigned char& out) {
            if (i_ < s_.size() && s_[i_] == '\\')
                ++i_;
            if (i_ == s_.size())
                return false;
            out = static_cast<unsigned char>(s_[i_++]);
            return true;
        };
        for (;;) {
            if (i_ == s_.size()) {
                fail(REPARSE_ERROR_BRACKET_EXPECTED);
                return -1;
            }
            if (s_[i_] == ']') {
                ++i_;
                break;
            }
            unsigned char first = 0;
            if (!next(first)) {
                fail(REPARSE_ERROR_BRACKET_EXPECTED);
                return -1;
            }
            unsigned char last = first;
            // A "-" right before the "]" is no range: "[a-]" holds 'a' and '-'.
            if (i_ + 1 < s_.size() && s_[i_] == '-' && s_[i_ + 1] != ']') {
                ++i_;
                if (!next(last)) {
                    fail(REPARSE_ERROR_BRACKET_EXPECTED);
                    return -1;
                }
                // Equal ends pass, so "[a-a]" is valid, while "[z-a]" is not.
                if (last < first) {
                    fail(REPARSE_ERROR_INVALID_RANGE);
                    return -1;
                }
            }
            set.ranges.emplace_back(first, last);
        }
        // "[]" and "[^]" end here, as a "]" closes the set even in first place.
        if (set.ranges.empty()) {
            fail(REPARSE_ERROR_EMPTY_RANGE);
            return -1;
        }
        p_.sets.push_back(std::move(set));
        Tree t(Tree::Kind::Class);
        t.set = static_cast<int>(p_.sets.size() - 1);
        return add(std::move(t));
    }

    CAtlRegExp::Program& p_;
    std::string_view s_;
    std::size_t i_ = 0;
    REParseError error_ = REPARSE_ERROR_OK;
};

// Writes the trees out as one run of instructions. Targets that lie ahead are unknown when a Split
// or Jump is added, so they are filled in by index once the code they point to has its place.
class Compiler {
public:
    explicit Compiler(CAtlRegExp::Program& program) : p_(program) {}

    // The tree, then Match; then the item of each "!", each ending in a Match of its own.
    void compile(int root) {
        emit(root);
        add(Instruction(Instruction::Op::Match));
        // Emitting an item may meet another "!" and append to negations_, so the size is read
        // again on each round and the pair is copied, not referenced.
        for (std::size_t k = 0; k < negations_.size(); ++k) {
            const auto [at, item] = negations_[k];
            p_.code[at].x = here();
            emit(item);
            add(Instruction(Instruction::Op::Match));
        }
    }

private:
    int here() const { return static_cast<int>(p_.code.size()); }
    int add(Instruction instruction) {
        p_.code.push_back(instruction);
        return here() - 1;
    }
    void split(int at, int preferred, int other) {
        p_.code[at].x = preferred;
        p_.code[at].y = other;
    }

    // The reference to the tree holds through the recursion because compiling adds to code and
    // leaves trees alone.
    void emit(int index) {
        const Tree& t = p_.trees[index];
        switch (t.kind) {
        case Tree::Kind::Char:
            add(Instruction(Instruction::Op::Char, t.ch));
            return;
        case Tree::Kind::Any:
            add(Instruction(Instruction::Op::Any));
            return;
        case Tree::Kind::Class:
            add(Instruction(Instruction::Op::Class, 0, t.set));
            return;
        case Tree::Kind::Start:
            add(Instruction(Instruction::Op::Start));
            return;
        case Tree::Kind::End:
            add(Instruction(Instruction::Op::End));
            return;
        case Tree::Kind::Not:
            // The item's code is put after the main Match, so the instruction following Not is
            // what comes next in the pattern; compile fills in x.
            negations_.emplace_back(add(Instruction(Instruction::Op::Not)), t.child);
            return;
        case Tree::Kind::Group:
            emitGroup(t);
            return;
        case Tree::Kind::Repeat:
            emitRepeat(t);
            return;
        }
    }

    void emitGroup(const Tree& t) {
        if (t.capture >= 0)
            add(Instruction(Instruction::Op::Save, 0, 2 * t.capture));
        // For "a|b" starting at 0 the code is: 0 Split to 1 or 3, 1 Char a, 2 Jump to 4, 3 Char b.
        // The preferred branch is the earlier alternative, so its threads come first.
        std::vector<int> jumps;
        for (std::size_t a = 0; a < t.alternatives.size(); ++a) {
            const bool last = a + 1 == t.alternatives.size();
            const int fork = last ? -1 : add(Instruction(Instruction::Op::Split));
            for (int item : t.alternatives[a])
                emit(item);
            if (!last) {
                jumps.push_back(add(Instruction(Instruction::Op::Jump)));
                split(fork, fork + 1, here());
            }
        }
        // Done before the closing Save is added, so that each alternative passes through it.
        // Capture n uses slots 2n and 2n + 1.
        for (int jump : jumps)
            p_.code[jump].x = here();
        if (t.capture >= 0)
            add(Instruction(Instruction::Op::Save, 0, 2 * t.capture + 1));
    }

    void emitRepeat(const Tree& t) {
        // Greedy prefers another round, lazy prefers going on; the code differs in nothing but the
        // order of the two branches.
        auto order = [&t](int body, int after) {
            return t.lazy ? std::pair{after, body} : std::pair{body, after};
        };
        // "a+" at 0 becomes 0 Char a, 1 Split to 0 or 2: the body runs once before there is a
        // choice.
        if (t.repeat == '+') {
            const int body = here();
            emit(t.child);
            const int fork = add(Instruction(Instruction::Op::Split));
            const auto [x, y] = order(body, here());
            split(fork, x, y);
            return;
        }
        // "a*" at 0 becomes 0 Split to 1 or 3, 1 Char a, 2 Jump to 0. "a?" has no Jump, so its way
        // out is 2.
        const int fork = add(Instruction(Instruction::Op::Split));
        emit(t.child);
        if (t.repeat == '*')
            add(Instruction(Instruction::Op::Jump, 0, fork));
        const auto [x, y] = order(fork + 1, here());
        split(fork, x, y);
    }

    CAtlRegExp::Program& p_;
    std::vector<std::pair<int, int>> negations_; // the Not instruction and its item
};

// One run of the machine over the text from a position. Threads carry their capture slots and, last, the
// position their match began at.
class Machine {
public:
    // Both vectors are indexed by instruction. A mark of 0 means not yet listed, as generations
    // count from 1.
    Machine(const CAtlRegExp::Program& program, std::string_view text)
        : p_(program), t_(text), mark_(program.code.size(), 0), negations_(program.code.size()) {}

    // The end is the position just past the match; the slots are two per capture and then the
    // start.
    struct Found {
        std::size_t end;
        std::vector<std::size_t> slots;
    };

    // The first match by priority: of the leftmost start, or (anchored) of the start at from.
    std::optional<Found> run(int start, std::size_t from, bool anchored) {
        std::optional<Found> found;
        std::vector<Thread> current, next;
        generation_ = ++generations_; // the generation under which the list of the position is built
        for (std::size_t pos = from;; ++pos) {
            // While nothing is found, an unanchored run adds a thread starting at the position at
            // hand. It joins behind those already listed and under their generation, so an
            // instruction an earlier start has reached is not listed twice.
            if (!found && (pos == from || !anchored)) {
                std::vector<std::size_t> fresh(2 * static_cast<std::size_t>(p_.captures) + 1, kUnset);
                fresh.back() = pos;
                follow(current, start, pos, fresh);
            }
            if (current.empty())
                break;
            // Raised after the new start has joined and before next is filled, since next belongs
            // to the following position.
            generation_ = ++generations_;
            next.clear();
            for (const Thread& thread : current) {
                const Instruction& in = p_.code[thread.pc];
                if (in.op == Instruction::Op::Match) {
                    // Threads ahead of this one have already moved on and may still replace the
                    // result: greedy "a+" on "aaa" finds ends 1, 2 and 3 in turn. Lazy "a+?" has
                    // Match in front, so it stops with end 1.
                    found = Found{pos, thread.slots};
                    break; // threads of lower priority are dropped
                }
                if (pos < t_.size() && takes(in, static_cast<unsigned char>(t_[pos])))
                    follow(next, thread.pc + 1, pos + 1, thread.slots);
            }
            // Tested after the threads have been looked at, so that a Match reached at the very
            // end of the text counts.
            if (pos == t_.size())
                break;
            std::swap(current, next);
        }
        return found;
    }

private:
    // The pc is that of a Char, Any, Class or Match; follow resolves the other instructions before
    // a thread is listed.
    struct Thread {
        int pc;
        std::vector<std::size_t> slots;
    };

    bool takes(const Instruction& in, unsigned char c) const {
        switch (in.op) {
        case Instruction::Op::Char:
            return c == in.ch;
        case Instruction::Op::Any:
            return true;
        case Instruction::Op::Class:
            return p_.sets[in.x].contains(c);
        default:
            return false;
        }
    }

    // Adds the thread at pc and those its instructions that take no text lead to, in priority order.
    void follow(std::vector<Thread>& list, int pc, std::size_t pos, const std::vector<std::size_t>& slots) {
        // The first arrival has the highest priority, so later ones at the same position are
        // dropped. This also ends loops that take no text, as in "(a*)*", and keeps a list no
        // longer than the code.
        if (mark_[pc] == generation_)
            return;
        mark_[pc] = generation_;
        const Instruction& in = p_.code[pc];
        switch (in.op) {
        case Instruction::Op::Jump:
            follow(list, in.x, pos, slots);
            return;
        case Instruction::Op::Split:
            follow(list, in.x, pos, slots);
            follow(list, in.y, pos, slots);
            return;
        case Instruction::Op::Save: {
            // Works on a copy, so the other branch of a Split keeps its own slots.
            std::vector<std::size_t> saved = slots;
            saved[in.x] = pos;
            follow(list, pc + 1, pos, saved);
            return;
        }
        case Instruction::Op::Start:
            // Matches at the start of the text, not after a line break; End likewise looks at the
            // end of the text alone.
            if (pos == 0)
                follow(list, pc + 1, pos, slots);
            return;
        case Instruction::Op::End:
            if (pos == t_.size())
                follow(list, pc + 1, pos, slots);
            return;
        case Instruction::Op::Not:
            // Goes on without taking text when the item does not match here. Captures inside the
            // item belong to the other machine and stay unset in this one's result.
            if (!matchesAt(in.x, pos))
                follow(list, pc + 1, pos, slots);
            return;
        default:
            list.push_back({pc, slots});
            return;
        }
    }

    // Whether the item of a "!" matches some text from pos, remembered per item and position.
    bool matchesAt(int item, std::size_t pos) {
        std::vector<signed char>& known = negations_[item];
        // One entry more than the text has characters, since "!" may be asked at the very end.
        if (known.empty())
            known.assign(t_.size() + 1, -1);
        // A separate machine, because its generations and marks must not mix with those of the
        // list being built here.
        if (known[pos] < 0)
            known[pos] = Machine(p_, t_).run(item, pos, true).has_value() ? 1 : 0;
        return known[pos] == 1;
    }

    const CAtlRegExp::Program& p_;
    std::string_view t_;
    std::vector<unsigned> mark_;
    unsigned generation_ = 0;
    unsigned generations_ = 0;
    std::vector<std::vector<signed char>> negations_; // per item of a "!": unknown, no or yes per position
};

} // namespace

// Defaulted here, after Program is defined, because destroying what program_ owns needs the
// complete type.
CAtlRegExp::CAtlRegExp() = default;
CAtlRegExp::~CAtlRegExp() = default;
CAtlRegExp::CAtlRegExp(CAtlRegExp&&) noexcept = default;
CAtlRegExp& CAtlRegExp::operator=(CAtlRegExp&&) noexcept = default;

REParseError CAtlRegExp::Parse(std::string_view pattern) {
    // The old program goes first, so after a failed Parse, Match returns false instead of using
    // the previous pattern. The new one is stored once compiled and keeps no view of the pattern
    // text.
    program_.reset();
    auto program = std::make_unique<Program>();
    Parser parser(*program, pattern);
    const int root = parser.group(std::nullopt, -1);
    if (parser.error() != REPARSE_ERROR_OK)
        return parser.error();
    Compiler(*program).compile(root);
    program_ = std::move(program);
    return REPARSE_ERROR_OK;
}

bool CAtlRegExp::Match(std::string_view text, CAtlREMatchContext* context) const {
    if (!program_)
        return false;
    const auto found = Machine(*program_, text).run(0, 0, false);
    if (!found)
        return false;
    // Written on success alone. The groups are views into text, so text must outlive their use.
    if (context) {
        const std::size_t start = found->slots.back();
        context->match_ = text.substr(start, found->end - start);
        context->groups_.clear();
        for (std::size_t g = 0; g + 1 < found->slots.size(); g += 2) {
            const std::size_t first = found->slots[g], last = found->slots[g + 1];
            // A capture on a branch not taken gives an empty view and keeps its number: "{a}|{b}"
            // on "b" has group 0 empty and group 1 "b".
            context->groups_.push_back(first == kUnset || last == kUnset ? std::string_view{}
                                                                         : text.substr(first, last - first));
        }
    }
    return true;
}
