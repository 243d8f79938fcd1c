// The regular-expression engine of URL patterns: a backtracking machine
// with the page-side semantics (ECMAScript's RegExp: leftmost alternative
// first, greedy and lazy repeats, captures cleared on each iteration, an
// optional iteration that matches nothing fails, look-arounds that see the
// whole input), over the dialect the translator emits.
//
// Choice points are remembered: without back references the rest of a match
// depends only on the instruction, the position and the counters of the
// repeats around it, so a choice point reached twice in the same state is
// known to fail. That keeps the work polynomial in the input length; every
// match is also cut off by the step and stack limits (internal.h), which
// counts as no match.
#include <algorithm>
#include <bitset>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_set>

#include "platform/common/ascii.h"
#include "platform/urlpattern/internal.h"

namespace skelvane::urlpattern::detail {

namespace {

using Bytes = std::bitset<256>;
constexpr std::uint64_t kInfinite = std::numeric_limits<std::uint64_t>::max();
// Counts of repeats saturate here: no input is long enough to tell a larger
// maximum from none, and a larger minimum runs into the step limit anyway.
constexpr std::uint64_t kCountCeiling = std::uint64_t{1} << 32;

bool is_word(unsigned char c) { return c == '_' || is_ascii_alnum(c); }

// A parse tree node. Seq and Alt hold any number of kids in order; Group, Repeat and Look always
// hold exactly one kid, the body the parser read.
struct Node {
  enum Kind { Empty, Set, Seq, Alt, Group, Repeat, Bol, Eol, WordBoundary, NotWordBoundary, Look, Backref };
  Kind kind = Empty;
  Bytes set;
  std::vector<Node> kids;
  std::size_t capture = 0;  // Group: 1-based, 0 when not capturing; Backref: the group
  std::uint64_t min = 0, max = 0;
  bool greedy = true;
  bool behind = false, negative = false;           // Look
  // For "(a)(b)*" the repeat's atom opens group 2, so first_capture is 2 and capture_end is 3, and
  // each iteration clears only group 2.
  std::size_t first_capture = 0, capture_end = 0;  // Repeat: the groups inside, [first, end)
};

Error bad(const std::string& what) { return Error{"invalid regular expression: " + what}; }

// Reads the engine dialect: the translator's output inside the groups the
// pattern syntax generates.
class Parser {
 public:
  Parser(std::string_view s, bool ignore_case) : s_(s), icase_(ignore_case) {}

  // Parses the whole text. disjunction stops at a ')' it cannot close, so any text left over means
  // an unmatched ')'.
  Result<Node> run() {
    auto n = disjunction();
    if (!n) return n.error();
    if (pos_ != s_.size()) return bad("unmatched ')'");
    return n;
  }
  std::size_t captures() const { return captures_; }
  bool has_backrefs() const { return backrefs_; }

 private:
  std::string_view s_;
  bool icase_;
  std::size_t pos_ = 0;
  std::size_t captures_ = 0;
  bool backrefs_ = false;

  bool at_end() const { return pos_ >= s_.size(); }
  // Past the end it returns '\0', so lookahead tests such as peek(1) never read out of range.
  char peek(std::size_t k = 0) const { return pos_ + k < s_.size() ? s_[pos_ + k] : '\0'; }
  bool eat(std::string_view t) {
    if (s_.substr(pos_, t.size()) != t) return false;
    pos_ += t.size();
    return true;
  }

  // Gives both cases of an ASCII letter when either is present. For example, {'A'} becomes
  // {'A','a'} when ignoring case. Bytes other than letters are left unchanged.
  Bytes folded(Bytes b) const {
    if (!icase_) return b;
    for (int c = 'a'; c <= 'z'; ++c) {
      if (b[c] || b[c - 32]) b.set(c).set(c - 32);
    }
    return b;
  }

  static Node set_node(const Bytes& b) {
    Node n;
    n.kind = Node::Set;
    n.set = b;
    return n;
  }

  // A single alternative is returned without an Alt wrapper. Otherwise the alternatives keep their
  // order, which the leftmost-first matching depends on.
  Result<Node> disjunction() {
    auto first = alternative();
    if (!first) return first;
    if (peek() != '|') return first;
    Node alt;
    alt.kind = Node::Alt;
    alt.kids.push_back(std::move(first.value()));
    while (eat("|")) {
      auto next = alternative();
      if (!next) return next;
      alt.kids.push_back(std::move(next.value()));
    }
    return alt;
  }

  // An empty alternative, as in "a|", yields a Seq with no kids, which matches the empty string.
  Result<Node> alternative() {
    Node seq;
    seq.kind = Node::Seq;
    while (!at_end() && peek() != '|' && peek() != ')') {
      auto t = term();
      if (!t) return t;
      seq.kids.push_back(std::move(t.value()));
    }
    return seq;
  }

  Result<Node> term() {
    Node atom;
    const char c = peek();
    bool quantifiable = true;
    // The group count before the atom, so a repeat can tell which capturing groups lie inside it.
    const std::size_t captures_before = captures_;
    // Anchors and boundaries are parsed but cannot be repeated; a following quantifier is refused
    // at the quantifiable check below.
    if (c == '^' || c == '$') {
      ++pos_;
      atom.kind = c == '^' ? Node::Bol : Node::Eol;
      quantifiable = false;
    } else if (c == '\\' && (peek(1) == 'b' || peek(1) == 'B')) {
      atom.kind = peek(1) == 'b' ? Node::WordBoundary : Node::NotWordBoundary;
      pos_ += 2;
      quantifiable = false;
    } else if (c == '(') {
      ++pos_;
      if (eat("?:")) {
        atom.kind = Node::Group;
      } else if (eat("?=") || eat("?!") || eat("?<=") || eat("?<!")) {
        atom.kind = Node::Look;
        // After the prefix is eaten, the last character is '=' or '!', and the one before it is
        // '<' only for a look-behind. For example, "(?<!" ends '<','!', while "(?=" ends '?','='.
        atom.negative = s_[pos_ - 1] == '!';
        atom.behind = s_[pos_ - 2] == '<';
        quantifiable = false;
      } else if (peek() == '?') {
        return bad("unsupported group");
      } else {
        atom.kind = Node::Group;
        // Capturing groups are numbered from 1 in the order their '(' appears.
        atom.capture = ++captures_;
      }
      auto body = disjunction();
      if (!body) return body;
      if (!eat(")")) return bad("unterminated group");
      atom.kids.push_back(std::move(body.value()));
    } else if (c == '[') {
      ++pos_;
      auto set = bracket();
      if (!set) return set.error();
      atom = set_node(set.value());
    } else if (c == '.') {
      ++pos_;
      Bytes b;
      // A dot matches every byte except '\n' and '\r'.
      b.set();
      b.reset('\n').reset('\r');
      atom = set_node(b);
    } else if (c == '\\') {
      ++pos_;
      // A nonzero digit starts a back reference. Its digits are accumulated but clamped at 2^20,
      // so a long run of digits cannot overflow. For example, "\12" refers to group 12.
      if (is_ascii_digit(peek()) && peek() != '0') {
        std::size_t n = 0;
        while (is_ascii_digit(peek()))
          n = std::min<std::size_t>(n * 10 + static_cast<std::size_t>(s_[pos_++] - '0'), 1u << 20);
        atom.kind = Node::Backref;
        atom.capture = n;
        backrefs_ = true;
      } else {
        auto set = escape();
        if (!set) return set.error();
        atom = set_node(folded(set.value()));
      }
    } else if (c == '*' || c == '+' || c == '?' || c == '{' || c == ')') {
      return bad("nothing to repeat");
    } else {
      ++pos_;
      Bytes b;
      b.set(static_cast<unsigned char>(c));
      atom = set_node(folded(b));
    }
    // With no quantifier the atom is returned as it is. The defaults only describe the '+' and '?'
    // cases.
    std::uint64_t min = 1, max = 1;
    if (eat("*")) {
      min = 0;
      max = kInfinite;
    } else if (eat("+")) {
      max = kInfinite;
    } else if (eat("?")) {
      min = 0;
    } else if (peek() == '{') {
      ++pos_;
      // "{2}" gives 2..2, "{2,}" gives 2..kInfinite, and "{2,5}" gives 2..5. A maximum below the
      // minimum, as in "{3,1}", is refused.
      min = max = number();
      if (eat(",")) max = peek() == '}' ? kInfinite : number();
      if (!eat("}") || max < min) return bad("invalid repeat");
    } else {
      return atom;
    }
    if (!quantifiable) return bad("nothing to repeat");
    Node rep;
    rep.kind = Node::Repeat;
    rep.min = min;
    rep.max = max;
    // A trailing '?' after the quantifier makes the repeat lazy.
    rep.greedy = !eat("?");
    // The groups opened while parsing the atom are the numbers from captures_before+1 up to the
    // current count.
    rep.first_capture = captures_before + 1;
    rep.capture_end = captures_ + 1;
    rep.kids.push_back(std::move(atom));
    return rep;
  }

  std::uint64_t number() {
    std::uint64_t v = 0;
    while (is_ascii_digit(peek())) v = std::min(v * 10 + static_cast<std::uint64_t>(s_[pos_++] - '0'), kCountCeiling);
    return v;
  }

  // After the backslash: a class escape or one character.
  Result<Bytes> escape() {
    if (at_end()) return bad("trailing backslash");
    const char e = s_[pos_++];
    Bytes b;
    // Class escapes fall through to the flip after the switch; single-character escapes return at
    // once.
    switch (e) {
      case 'd':
      case 'D':
        for (int c = '0'; c <= '9'; ++c) b.set(c);
        break;
      case 's':
      case 'S':
        for (char c : std::string_view("\t\n\v\f\r ")) b.set(static_cast<unsigned char>(c));
        break;
      case 'w':
      case 'W':
        // \w covers only bytes 0..127, so its complement \W includes every byte from 128 up.
        for (int c = 0; c < 128; ++c) b.set(c, is_word(static_cast<unsigned char>(c)));
        break;
      case 'x': {
        if (!is_ascii_hex(peek()) || !is_ascii_hex(peek(1))) return bad("invalid hexadecimal escape");
        // Two hex digits give one byte, e.g. "\x41" sets byte 65.
        b.set(static_cast<std::size_t>(hex_value(peek()) * 16 + hex_value(peek(1))));
        pos_ += 2;
        return b;
      }
      case 'n': b.set('\n'); return b;
      case 'r': b.set('\r'); return b;
      case 't': b.set('\t'); return b;
      case 'f': b.set('\f'); return b;
      case 'v': b.set('\v'); return b;
      case '0': b.set(0); return b;
      default:
        // An unknown letter or digit escape is an error. Any other character escapes to itself,
        // such as "\." or "\/".
        if (is_ascii_alnum(static_cast<unsigned char>(e))) return bad(std::string("invalid escape \\") + e);
        b.set(static_cast<unsigned char>(e));
        return b;
    }
    // An uppercase class escape is the complement of its lowercase one. For example, \D is all 256
    // bytes except '0'..'9'.
    if (e >= 'A' && e <= 'Z') b.flip();
    return b;
  }

  Result<Bytes> bracket() {
    const bool negated = eat("^");
    Bytes out;
    while (peek() != ']') {
      if (at_end()) return bad("unterminated character class");
      auto lo = class_atom();
      if (!lo) return lo;
      // A range needs a single-byte left side and a '-' not followed by ']'. For example, "[a-z]"
      // sets 'a'..'z' and "[a-]" sets 'a' and '-', while in "[\d-x]" the left side has 10 members,
      // so the '-' is taken as a literal.
      if (peek() == '-' && peek(1) != ']' && lo->count() == 1 && pos_ + 1 < s_.size()) {
        ++pos_;
        auto hi = class_atom();
        if (!hi) return hi;
        if (hi->count() != 1) return bad("invalid range in character class");
        std::size_t a = 0, z = 0;
        while (!(*lo)[a]) ++a;
        while (!(*hi)[z]) ++z;
        if (z < a) return bad("range out of order in character class");
        for (std::size_t c = a; c <= z; ++c) out.set(c);
        continue;
      }
      out |= lo.value();
    }
    ++pos_;
    // Case folding applies to the members; a negated class is the rest.
    return negated ? ~folded(out) : folded(out);
  }

  // Reads one raw byte or one escape. Inside brackets, escapes go through the same rules as
  // outside.
  Result<Bytes> class_atom() {
    if (eat("\\")) return escape();
    Bytes b;
    b.set(static_cast<unsigned char>(s_[pos_++]));
    return b;
  }
};

// --- the program ---

enum class Op : std::uint8_t {
  // Consumes one byte in the set, moving right, or left when backward.
  Set,
  Bol,
  Eol,
  WordBoundary,
  NotWordBoundary,
  Split,  // try x, then y
  Jump,
  // Open records where a group began; Close turns that and the current position into the group's
  // span.
  Open,
  Close,
  Backref,
  // LoopEnter zeroes the counter, and LoopHead chooses between iterating and exiting. LoopBody
  // records where the iteration starts and clears the inner captures, and LoopTail counts the
  // iteration and jumps back to the head.
  LoopEnter,
  LoopHead,  // x: the exit
  LoopBody,
  LoopTail,  // x: the head
  Look,      // x: after the body (which ends in Match)
  Match,
};

// backward is set inside look-behind bodies, where Set and Backref read to the left of the
// position.
struct Inst {
  Op op;
  bool backward = false;
  std::uint32_t arg = 0;  // set, capture, loop or look-around number
  std::uint32_t x = 0, y = 0;
  // Only Split and LoopHead get a key, an index into Program::keys.
  std::uint32_t key = 0;  // choice points: the memo key layout
};

struct Loop {
  std::uint64_t min, max;
  bool greedy;
  bool nullable;  // the body can match the empty string
  std::size_t first_capture, capture_end;
};

struct LookInfo {
  bool behind, negative;
};

// The loops whose registers a choice point's future reads: each loop's
// counter, and its iteration start when the empty check can fail.
struct KeyLayout {
  // Lists the repeats that enclose the choice point when it was emitted, outermost first. The flag
  // says whether that loop's iteration start belongs in the state.
  std::vector<std::pair<std::uint32_t, bool>> loops;  // loop, with its start
};

// Whether a node can match the empty string. Anchors, boundaries, look-arounds, back references
// and Empty all fall to the default and count as nullable.
bool nullable(const Node& n) {
  switch (n.kind) {
    case Node::Set: return false;
    case Node::Seq: return std::all_of(n.kids.begin(), n.kids.end(), [](const Node& k) { return nullable(k); });
    case Node::Alt: return std::any_of(n.kids.begin(), n.kids.end(), [](const Node& k) { return nullable(k); });
    case Node::Group: return nullable(n.kids[0]);
    case Node::Repeat: return n.min == 0 || nullable(n.kids[0]);
    default: return true;
  }
}

}  // namespace

struct Regex::Program {
  std::vector<Inst> code;
  std::vector<Bytes> sets;
  std::vector<Loop> loops;
  std::vector<LookInfo> looks;
  std::vector<KeyLayout> keys;
  std::size_t captures = 0;
  bool ignore_case = false;
  bool memo = true;

  // Register file: capture starts and ends, open positions, loop counters,
  // loop iteration starts.
  std::size_t cap_start(std::size_t k) const { return 2 * k; }
  std::size_t cap_end(std::size_t k) const { return 2 * k + 1; }
  std::size_t open(std::size_t k) const { return 2 * (captures + 1) + k; }
  std::size_t counter(std::size_t l) const { return 3 * (captures + 1) + l; }
  std::size_t start(std::size_t l) const { return 3 * (captures + 1) + loops.size() + l; }
  std::size_t registers() const { return 3 * (captures + 1) + 2 * loops.size(); }
};

namespace {

class Compiler {
 public:
  explicit Compiler(Regex::Program& p) : p_(p) {}

  // When backward, a sequence is emitted in reverse so a look-behind reads its text from right to
  // left.
  void emit(const Node& n, bool backward) {
    switch (n.kind) {
      case Node::Empty: break;
      case Node::Set:
        p_.sets.push_back(n.set);
        push({Op::Set, backward, static_cast<std::uint32_t>(p_.sets.size() - 1)});
        break;
      case Node::Seq:
        if (backward) {
          for (auto it = n.kids.rbegin(); it != n.kids.rend(); ++it) emit(*it, backward);
        } else {
          for (const Node& k : n.kids) emit(k, backward);
        }
        break;
      // For "a|b|c" the code is Split, a, Jump, then Split, b, Jump, then c. Each Split's y points
      // past its Jump to the next alternative, and every Jump is then patched to the end.
      case Node::Alt: {
        std::vector<std::size_t> jumps;
        for (std::size_t i = 0; i < n.kids.size(); ++i) {
          std::size_t split = 0;
          if (i + 1 < n.kids.size()) split = push({Op::Split});
          emit(n.kids[i], backward);
          if (i + 1 < n.kids.size()) {
            jumps.push_back(push({Op::Jump}));
            p_.code[split].x = static_cast<std::uint32_t>(split + 1);
            p_.code[split].y = here();
          }
        }
        for (std::size_t j : jumps) p_.code[j].x = here();
        break;
      }
      case Node::Group:
        // In a look-behind, Open runs at the right end of the group; Close orders the two
        // positions into a span either way.
        if (n.capture) push({Op::Open, backward, static_cast<std::uint32_t>(n.capture)});
        emit(n.kids[0], backward);
        if (n.capture) push({Op::Close, backward, static_cast<std::uint32_t>(n.capture)});
        break;
      case Node::Repeat: {
        // A repeat with maximum 0, like "a{0}", emits nothing.
        if (n.max == 0) break;
        const auto l = static_cast<std::uint32_t>(p_.loops.size());
        p_.loops.push_back(Loop{n.min, n.max, n.greedy, nullable(n.kids[0]), n.first_capture, n.capture_end});
        push({Op::LoopEnter, backward, l});
        // The loop is pushed before LoopHead without its start, because from the head the start is
        // either rewritten by LoopBody or never read after the exit. Choice points inside the body
        // see the start when the body is nullable.
        active_.emplace_back(l, false);
        const std::size_t head = push({Op::LoopHead, backward, l});
        active_.back().second = p_.loops[l].nullable;
        push({Op::LoopBody, backward, l});
        emit(n.kids[0], backward);
        push({Op::LoopTail, backward, l, static_cast<std::uint32_t>(head)});
        active_.pop_back();
        // The head's x is the exit, just past LoopTail.
        p_.code[head].x = here();
        break;
      }
      // These ops do not move the position, so they carry no direction.
      case Node::Bol: push({Op::Bol}); break;
      case Node::Eol: push({Op::Eol}); break;
      case Node::WordBoundary: push({Op::WordBoundary}); break;
      case Node::NotWordBoundary: push({Op::NotWordBoundary}); break;
      case Node::Look: {
        p_.looks.push_back(LookInfo{n.behind, n.negative});
        const std::size_t at = push({Op::Look, backward, static_cast<std::uint32_t>(p_.looks.size() - 1)});
        // The body reads in the look's own direction, whatever the surrounding direction is, and
        // ends in a Match that finishes the nested run.
        emit(n.kids[0], n.behind);
        push({Op::Match});
        p_.code[at].x = here();
        break;
      }
      case Node::Backref: push({Op::Backref, backward, static_cast<std::uint32_t>(n.capture)}); break;
    }
  }

 private:
  Regex::Program& p_;
  std::vector<std::pair<std::uint32_t, bool>> active_;

  std::uint32_t here() const { return static_cast<std::uint32_t>(p_.code.size()); }

  // Split and LoopHead are the only choice points. Each one gets a copy of the enclosing loops as
  // its memo key layout.
  std::size_t push(Inst in) {
    if (in.op == Op::Split || in.op == Op::LoopHead) {
      in.key = static_cast<std::uint32_t>(p_.keys.size());
      p_.keys.push_back(KeyLayout{active_});
    }
    p_.code.push_back(in);
    return p_.code.size() - 1;
  }
};

// An undo record: the register and the value it held before a set.
struct Trail {
  std::uint32_t reg;
  std::int64_t old;
};

// A saved alternative: where to resume, at which position, and how far to roll back the trail.
struct Choice {
  std::uint32_t pc;
  std::size_t pos;
  std::size_t trail;
};

class Machine {
 public:
  // Every register starts at -1, meaning unset.
  Machine(const Regex::Program& p, std::string_view input)
      : p_(p), in_(input), regs_(p.registers(), -1), limit_(kMatchStepLimit) {}

  bool run_top() { return run(0, 0); }
  std::size_t steps() const { return steps_; }
  bool exhausted() const { return exhausted_; }
  std::size_t end() const { return end_; }
  std::int64_t reg(std::size_t r) const { return regs_[r]; }

 private:
  const Regex::Program& p_;
  std::string_view in_;
  std::vector<std::int64_t> regs_;
  std::vector<Trail> trail_;
  std::size_t steps_ = 0;
  const std::size_t limit_;
  bool exhausted_ = false;
  std::size_t memo_entries_ = 0;
  std::size_t end_ = 0;  // where the last Match was reached

  // Unchanged values are not logged, which keeps the trail and the stack limit check smaller.
  void set(std::size_t r, std::int64_t v) {
    if (regs_[r] == v) return;
    trail_.push_back(Trail{static_cast<std::uint32_t>(r), regs_[r]});
    regs_[r] = v;
  }
  // Restores registers in reverse order of change until the trail has the given length.
  void undo(std::size_t to) {
    while (trail_.size() > to) {
      regs_[trail_.back().reg] = trail_.back().old;
      trail_.pop_back();
    }
  }

  unsigned char at(std::size_t i) const { return static_cast<unsigned char>(in_[i]); }
  // Used only by back references; sets were already folded when parsed.
  unsigned char fold(unsigned char c) const {
    return p_.ignore_case ? static_cast<unsigned char>(ascii_lower(static_cast<char>(c))) : c;
  }

  // Whether a choice point was reached before in this state (then it
  // failed there); remembers it otherwise, while the memo has room.
  struct Memo {
    // A Memo belongs to one run, so each look-around body gets its own. memo_entries_ counts
    // entries across all of them against kMemoLimit.
    std::unordered_set<std::uint64_t> plain;  // no loop registers: instruction and position
    std::unordered_set<std::string> full;
    bool seen_before(Machine& m, const Inst& in, std::size_t pos) {
      if (!m.p_.memo) return false;
      const bool room = m.memo_entries_ < kMemoLimit;
      if (m.p_.keys[in.key].loops.empty()) {
        // pos is at most n, so this is unique per instruction and position. For example, with n=4,
        // instruction 7 at position 2 gives 7*5+2=37.
        const auto key = static_cast<std::uint64_t>(&in - m.p_.code.data()) * (m.in_.size() + 1) + pos;
        if (plain.count(key)) return true;
        // Only a newly inserted key adds to the count.
        if (room) m.memo_entries_ += plain.insert(key).second;
        return false;
      }
      std::string key = m.full_key(in, pos);
      if (full.count(key)) return true;
      if (room) m.memo_entries_ += full.insert(std::move(key)).second;
      return false;
    }
  };

  // Writes base-128 digits, low first, with bit 0x80 on every byte but the last. For example, 300
  // becomes 0xAC 0x02. The encoding is prefix-free, so concatenated values stay distinct.
  static void put(std::string& out, std::uint64_t v) {
    do {
      out.push_back(static_cast<char>((v & 0x7F) | (v > 0x7F ? 0x80 : 0)));
      v >>= 7;
    } while (v);
  }

  std::string full_key(const Inst& in, std::size_t pos) const {
    std::string k;
    put(k, static_cast<std::uint64_t>(&in - p_.code.data()));
    put(k, pos);
    for (const auto& [l, with_start] : p_.keys[in.key].loops) {
      const Loop& loop = p_.loops[l];
      auto c = static_cast<std::uint64_t>(regs_[p_.counter(l)]);
      // For an unbounded loop, every count at or above min behaves alike, since the head and tail
      // only compare it with min. For example, with min 2 the counts 2, 3 and 4 all key as 2.
      if (loop.max == kInfinite) c = std::min(c, loop.min);
      put(k, c);
      if (with_start) put(k, static_cast<std::uint64_t>(regs_[p_.start(l)]));
    }
    return k;
  }

  // Runs from pc until a Match; on success the registers hold the match's
  // state, on failure they are as they were.
  bool run(std::uint32_t pc, std::size_t pos) {
    const std::size_t trail_base = trail_.size();
    std::vector<Choice> choices;
    Memo memo;
    const std::size_t n = in_.size();
    // Records the alternative with the current position and trail length, so backtracking restores
    // both.
    auto choose = [&](std::uint32_t alt) { choices.push_back(Choice{alt, pos, trail_.size()}); };
    for (;;) {
      bool ok = true;
      // A cut-off match undoes its own changes and reports failure. An enclosing Look sees
      // exhausted_ and unwinds too.
      if (++steps_ > limit_ || trail_.size() + choices.size() > kMatchStackLimit) {
        exhausted_ = true;
        undo(trail_base);
        return false;
      }
      const Inst& in = p_.code[pc];
      switch (in.op) {
        case Op::Set:
          if (!in.backward && pos < n && p_.sets[in.arg][at(pos)]) {
            ++pos;
            ++pc;
          } else if (in.backward && pos > 0 && p_.sets[in.arg][at(pos - 1)]) {
            --pos;
            ++pc;
          } else {
            ok = false;
          }
          break;
        case Op::Bol:
          // Bol and Eol compare against the whole input, also inside look-arounds.
          ok = pos == 0;
          ++pc;
          break;
        case Op::Eol:
          ok = pos == n;
          ++pc;
          break;
        case Op::WordBoundary:
        case Op::NotWordBoundary: {
          const bool a = pos > 0 && is_word(at(pos - 1));
          const bool b = pos < n && is_word(at(pos));
          ok = (a != b) == (in.op == Op::WordBoundary);
          ++pc;
          break;
        }
        case Op::Split:
          // Reaching a choice point again in the same state means the earlier attempt from it
          // failed, since success returns at once.
          if (memo.seen_before(*this, in, pos)) {
            ok = false;
            break;
          }
          // x is tried first, so the leftmost alternative wins.
          choose(in.y);
          pc = in.x;
          break;
        case Op::Jump: pc = in.x; break;
        case Op::Open:
          set(p_.open(in.arg), static_cast<std::int64_t>(pos));
          ++pc;
          break;
        case Op::Close: {
          const std::int64_t from = regs_[p_.open(in.arg)];
          const auto to = static_cast<std::int64_t>(pos);
          set(p_.cap_start(in.arg), std::min(from, to));
          set(p_.cap_end(in.arg), std::max(from, to));
          ++pc;
          break;
        }
        case Op::Backref: {
          ++pc;
          // A group number above the count, or a group that is unset, matches the empty string.
          if (in.arg > p_.captures || regs_[p_.cap_start(in.arg)] < 0) break;
          const auto s = static_cast<std::size_t>(regs_[p_.cap_start(in.arg)]);
          const std::size_t len = static_cast<std::size_t>(regs_[p_.cap_end(in.arg)]) - s;
          if (in.backward ? pos < len : n - pos < len) {
            ok = false;
            break;
          }
          const std::size_t from = in.backward ? pos - len : pos;
          // Bytes are compared pairwise, case-folded when ignoring case.
          for (std::size_t i = 0; i < len && ok; ++i) ok = fold(at(s + i)) == fold(at(from + i));
          if (ok) pos = in.backward ? from : pos + len;
          break;
        }
        case Op::LoopEnter:
          set(p_.counter(in.arg), 0);
          ++pc;
          break;
        case Op::LoopHead: {
          const Loop& loop = p_.loops[in.arg];
          const auto c = static_cast<std::uint64_t>(regs_[p_.counter(in.arg)]);
          // Below min the body must run again, and at max the loop must exit. Otherwise greedy
          // saves the exit and tries the body, while lazy does the reverse.
          if (c < loop.min) {
            ++pc;
          } else if (c >= loop.max) {
            pc = in.x;
          } else if (memo.seen_before(*this, in, pos)) {
            ok = false;
          } else if (loop.greedy) {
            choose(in.x);
            ++pc;
          } else {
            choose(pc + 1);
            pc = in.x;
          }
          break;
        }
        case Op::LoopBody: {
          const Loop& loop = p_.loops[in.arg];
          set(p_.start(in.arg), static_cast<std::int64_t>(pos));
          for (std::size_t k = loop.first_capture; k < loop.capture_end; ++k) {
            set(p_.cap_start(k), -1);
            set(p_.cap_end(k), -1);
          }
          ++pc;
          break;
        }
        case Op::LoopTail: {
          const Loop& loop = p_.loops[in.arg];
          const auto c = static_cast<std::uint64_t>(regs_[p_.counter(in.arg)]);
          // Once min is met, an iteration that consumed nothing fails. For "(?:a*)*" on "b", the
          // outer loop's empty pass fails and backtracking takes its exit. Below min, empty passes
          // still count.
          if (loop.nullable && c >= loop.min && static_cast<std::int64_t>(pos) == regs_[p_.start(in.arg)]) {
            ok = false;
            break;
          }
          set(p_.counter(in.arg), static_cast<std::int64_t>(std::min(c + 1, kCountCeiling)));
          pc = in.x;
          break;
        }
        case Op::Look: {
          const std::size_t before = trail_.size();
          // The body runs as a separate run and keeps no choice points, so later failures never
          // backtrack into it. The position is unchanged afterwards.
          const bool found = run(pc + 1, pos);
          if (exhausted_) {
            undo(trail_base);
            return false;
          }
          if (p_.looks[in.arg].negative) {
            // A negative look keeps no captures from its body, while a positive one keeps those of
            // its first match.
            undo(before);
            ok = !found;
          } else {
            ok = found;
          }
          pc = in.x;
          break;
        }
        // end_ may also be set by a look-around body, but the final Match of the top run sets it
        // last.
        case Op::Match: end_ = pos; return true;
      }
      if (ok) continue;
      // With no choices left, the run fails with the registers as they were on entry.
      if (choices.empty()) {
        undo(trail_base);
        return false;
      }
      const Choice c = choices.back();
      choices.pop_back();
      undo(c.trail);
      pc = c.pc;
      pos = c.pos;
    }
  }
};

}  // namespace

Result<Regex> Regex::compile(std::string_view text, bool ignore_case) {
  Parser parser(text, ignore_case);
  auto root = parser.run();
  if (!root) return root.error();
  auto p = std::make_shared<Program>();
  p->captures = parser.captures();
  p->ignore_case = ignore_case;
  // Back references make the future depend on captured text, which the memo keys leave out, so
  // memoising is off for them.
  p->memo = !parser.has_backrefs();
  Compiler(*p).emit(root.value(), false);
  // The final Match ends a top-level run.
  p->code.push_back(Inst{Op::Match});
  Regex r;
  r.p_ = std::move(p);
  return r;
}

std::size_t Regex::capture_count() const { return p_->captures; }

std::optional<std::vector<std::optional<Regex::Span>>> Regex::match(std::string_view input, MatchStats* stats) const {
  Machine m(*p_, input);
  const bool found = m.run_top();
  // Stats are written even when nothing matched.
  if (stats) *stats = MatchStats{m.steps(), m.exhausted()};
  if (!found) return std::nullopt;
  std::vector<std::optional<Span>> caps;
  // Matching is anchored at 0, so group 0 runs from 0 to where Match was reached.
  caps.emplace_back(Span{0, m.end()});
  for (std::size_t k = 1; k <= p_->captures; ++k) {
    const std::int64_t s = m.reg(p_->cap_start(k));
    if (s < 0) {
      caps.emplace_back(std::nullopt);
    } else {
      // Spans are stored as a begin and a length, with the length computed from the end register.
      caps.emplace_back(Span{static_cast<std::size_t>(s), static_cast<std::size_t>(m.reg(p_->cap_end(k)) - s)});
    }
  }
  return caps;
}

}  // namespace skelvane::urlpattern::detail
