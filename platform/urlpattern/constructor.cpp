// Splits a one-string pattern ("https://*.example.com/:id") into its
// components. Works on lenient tokens so that every character is kept.
#include "platform/urlpattern/internal.h"

namespace skelvane::urlpattern::detail {

// Reports whether the protocol pattern can match a special scheme. run returns its error
// unchanged.
Result<bool> protocol_pattern_matches_special_scheme(std::string_view protocol_pattern);

namespace {

// The states follow the order of URL components. Authority only looks ahead: it rewinds and
// rereads as Username or Hostname once it sees which one applies.
enum class State { Init, Protocol, Authority, Username, Password, Hostname, Port, Pathname, Search, Hash, Done };

// Walks the tokens once with a cursor. Each component's text runs from component_start_ up to the
// token that ends the component.
class ConstructorParser {
 public:
  // Decodes to code points so that each token's index field points straight into input_.
  explicit ConstructorParser(std::string_view text) : input_(decode_utf8(text)) {}

  // Each step resets token_increment_ to 1. change_state and rewind set it to 0, so the step does
  // not advance past the index they chose.
  Result<Init> run() {
    auto tokens = tokenize(input_, TokenizePolicy::Lenient);
    if (!tokens) return tokens.error();
    tokens_ = std::move(tokens.value());
    while (token_index_ < tokens_.size()) {
      token_increment_ = 1;
      // At End with no protocol ":" seen, the whole text is reread from the start as a relative
      // pattern. A leading "#" means hash only, a leading "?" means search, and anything else
      // means pathname. For example, "/foo?x" gives pathname "/foo" and search "x".
      if (tokens_[token_index_].type == TokenType::End) {
        if (state_ == State::Init) {
          rewind();
          if (is_hash_prefix())
            change_state(State::Hash, 1);
          else if (is_search_prefix())
            change_state(State::Search, 1);
          else
            change_state(State::Pathname, 0);
          token_index_ += token_increment_;
          continue;
        }
        // The authority ended with no "@", "/", "?" or "#", so it is all host: rewind and read it
        // again as the hostname.
        if (state_ == State::Authority) {
          rewind_and_set(State::Hostname);
          token_index_ += token_increment_;
          continue;
        }
        // Moving to Done stores the last open component through change_state.
        change_state(State::Done, 0);
        break;
      }
      // Inside "{...}" no token changes state, so a ":" or "/" within braces stays in the current
      // component. The closing brace falls through to the switch.
      if (is_group_open()) {
        ++group_depth_;
        token_index_ += token_increment_;
        continue;
      }
      if (group_depth_ > 0) {
        if (is_group_close()) {
          --group_depth_;
        } else {
          token_index_ += token_increment_;
          continue;
        }
      }
      switch (state_) {
        case State::Init:
          // A ":" seen in Init means the text has a protocol, so rewind and reread its tokens in
          // the Protocol state.
          if (is_protocol_suffix()) rewind_and_set(State::Protocol);
          break;
        case State::Protocol:
          if (is_protocol_suffix()) {
            auto special = protocol_pattern_matches_special_scheme(component_string());
            if (!special) return special.error();
            protocol_matches_special_ = special.value();
            State next = State::Pathname;
            std::size_t skip = 1;
            // "//" sends the parser to Authority and skips ":" plus both slashes. A special
            // protocol enters Authority even without them, skipping only ":". For example,
            // "https:example.com/x" gives hostname "example.com", while "data:foo" gives pathname
            // "foo".
            if (next_is_authority_slashes()) {
              next = State::Authority;
              skip = 3;
            } else if (protocol_matches_special_) {
              next = State::Authority;
            }
            change_state(next, skip);
          }
          break;
        case State::Authority:
          // An "@" means there is user info, so rewind and read from the component start as
          // Username.
          if (is_identity_terminator())
            rewind_and_set(State::Username);
          else if (is_pathname_start() || is_search_prefix() || is_hash_prefix())
            rewind_and_set(State::Hostname);
          break;
        case State::Username:
          if (is_password_prefix())
            change_state(State::Password, 1);
          else if (is_identity_terminator())
            change_state(State::Hostname, 1);
          break;
        case State::Password:
          if (is_identity_terminator()) change_state(State::Hostname, 1);
          break;
        case State::Hostname:
          // Bracket depth keeps the ":" signs inside an IPv6 literal from starting a port.
          if (is_ipv6_open())
            ++ipv6_depth_;
          else if (is_ipv6_close())
            --ipv6_depth_;
          else if (is_port_prefix() && ipv6_depth_ == 0)
            change_state(State::Port, 1);
          else if (is_pathname_start())
            change_state(State::Pathname, 0);
          else if (is_search_prefix())
            change_state(State::Search, 1);
          else if (is_hash_prefix())
            change_state(State::Hash, 1);
          break;
        case State::Port:
          if (is_pathname_start())
            change_state(State::Pathname, 0);
          else if (is_search_prefix())
            change_state(State::Search, 1);
          else if (is_hash_prefix())
            change_state(State::Hash, 1);
          break;
        case State::Pathname:
          if (is_search_prefix())
            change_state(State::Search, 1);
          else if (is_hash_prefix())
            change_state(State::Hash, 1);
          break;
        case State::Search:
          if (is_hash_prefix()) change_state(State::Hash, 1);
          break;
        case State::Hash:
        case State::Done: break;
      }
      token_index_ += token_increment_;
    }
    // A pattern that names a host but no port gets an empty port instead of an unset one.
    if (result_.hostname && !result_.port) result_.port = std::string();
    return std::move(result_);
  }

 private:
  std::u32string input_;
  std::vector<Token> tokens_;
  Init result_;
  std::size_t component_start_ = 0;
  std::size_t token_index_ = 0;
  std::size_t token_increment_ = 1;
  std::size_t group_depth_ = 0;
  // Signed: a stray "]" leaves it below zero, and no ":" after it starts a port.
  long ipv6_depth_ = 0;
  bool protocol_matches_special_ = false;
  State state_ = State::Init;

  // Maps a state to the Init member it fills. Init, Authority and Done fill none, so change_state
  // stores nothing for them.
  static std::optional<std::string>* field(Init& init, State s) {
    switch (s) {
      case State::Protocol: return &init.protocol;
      case State::Username: return &init.username;
      case State::Password: return &init.password;
      case State::Hostname: return &init.hostname;
      case State::Port: return &init.port;
      case State::Pathname: return &init.pathname;
      case State::Search: return &init.search;
      case State::Hash: return &init.hash;
      default: return nullptr;
    }
  }

  static bool one_of(State s, std::initializer_list<State> list) {
    for (State x : list) {
      if (s == x) return true;
    }
    return false;
  }

  void change_state(State next, std::size_t skip) {
    if (auto* f = field(result_, state_)) *f = component_string();
    if (state_ != State::Init && next != State::Done) {
      if (one_of(state_, {State::Protocol, State::Authority, State::Username, State::Password}) &&
          one_of(next, {State::Port, State::Pathname, State::Search, State::Hash}) && !result_.hostname) {
        result_.hostname = std::string();
      }
      if (one_of(state_,
                 {State::Protocol, State::Authority, State::Username, State::Password, State::Hostname, State::Port}) &&
          one_of(next, {State::Search, State::Hash}) && !result_.pathname) {
        result_.pathname = protocol_matches_special_ ? "/" : "";
      }
      if (one_of(state_, {State::Protocol, State::Authority, State::Username, State::Password, State::Hostname,
                          State::Port, State::Pathname}) &&
          next == State::Hash && !result_.search) {
        result_.search = std::string();
      }
    }
    state_ = next;
    token_index_ += skip;
    component_start_ = token_index_;
    token_increment_ = 0;
  }

  void rewind() {
    token_index_ = component_start_;
    token_increment_ = 0;
  }
  void rewind_and_set(State s) {
    rewind();
    state_ = s;
  }

  // Indexes past the end return the last token, so lookahead such as next_is_authority_slashes
  // never reads out of range.
  const Token& safe_token(std::size_t index) const {
    if (index < tokens_.size()) return tokens_[index];
    return tokens_.back();
  }

  // Only a literal character token whose text is exactly `value` counts. A ":" or "?" that belongs
  // to a name, regexp or modifier token does not.
  bool is_non_special_pattern_char(std::size_t index, std::string_view value) const {
    const Token& t = safe_token(index);
    if (t.value != value) return false;
    return t.type == TokenType::Char || t.type == TokenType::EscapedChar || t.type == TokenType::InvalidChar;
  }

  bool is_protocol_suffix() const { return is_non_special_pattern_char(token_index_, ":"); }
  bool next_is_authority_slashes() const {
    return is_non_special_pattern_char(token_index_ + 1, "/") && is_non_special_pattern_char(token_index_ + 2, "/");
  }
  bool is_identity_terminator() const { return is_non_special_pattern_char(token_index_, "@"); }
  bool is_password_prefix() const { return is_non_special_pattern_char(token_index_, ":"); }
  bool is_port_prefix() const { return is_non_special_pattern_char(token_index_, ":"); }
  bool is_pathname_start() const { return is_non_special_pattern_char(token_index_, "/"); }
  // A "?" modifier token still starts the search when nothing before it can take a modifier. In
  // "/a?b" the "?" follows a char and starts the search; in "/:id?" it follows a name and makes
  // the name optional.
  bool is_search_prefix() const {
    if (is_non_special_pattern_char(token_index_, "?")) return true;
    if (tokens_[token_index_].value != "?") return false;
    if (token_index_ == 0) return true;
    const Token& previous = safe_token(token_index_ - 1);
    return !(previous.type == TokenType::Name || previous.type == TokenType::Regexp ||
             previous.type == TokenType::Close || previous.type == TokenType::Asterisk);
  }
  bool is_hash_prefix() const { return is_non_special_pattern_char(token_index_, "#"); }
  bool is_group_open() const { return tokens_[token_index_].type == TokenType::Open; }
  bool is_group_close() const { return tokens_[token_index_].type == TokenType::Close; }
  bool is_ipv6_open() const { return is_non_special_pattern_char(token_index_, "["); }
  bool is_ipv6_close() const { return is_non_special_pattern_char(token_index_, "]"); }

  // Takes the text from the component's first token up to the start of the current token and
  // re-encodes it as UTF-8. It is empty when the component has no tokens.
  std::string component_string() const {
    const Token& token = tokens_[token_index_];
    const std::size_t start = safe_token(component_start_).index;
    const std::size_t end = token.index;
    if (end <= start) return std::string();
    return encode_utf8(std::u32string_view(input_).substr(start, end - start));
  }
};

}  // namespace

// Each call uses a fresh parser, because the cursor and the result are member state.
Result<Init> parse_constructor_string(std::string_view text) { return ConstructorParser(text).run(); }

}  // namespace skelvane::urlpattern::detail

namespace skelvane::urlpattern {

// The public entry point; it forwards to the detail implementation.
Result<Init> parse_constructor_string(std::string_view text) { return detail::parse_constructor_string(text); }

}  // namespace skelvane::urlpattern
