/*
 * Turns text into a URL in one pass of a byte-driven state machine, optionally resolving it
 * against an already parsed base. The input is checked, trimmed and copied first. The main loop
 * then feeds each byte, followed by one end marker, to the current state, which fills a builder
 * and picks the next state. States hand a byte on by stepping the position back, so several of
 * them may look at the same byte. At the end the builder joins its path segments and writes the
 * serialized form, which the accessors never recompute. Pieces taken from a base are copied in
 * already encoded form and are not encoded again.
 */
#include "platform/url/url.hpp"

#include <vector>

#include "platform/url/host.hpp"

namespace platform::url {

using detail::Host;
namespace reason = detail::reason;

namespace {

ParseError fail(const char* r) { return ParseError{r}; }

// These helpers take an int so that the end marker -1 can be passed straight in and simply matches
// nothing. They cover ASCII only and do not depend on the locale.
bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
char lower(int c) { return static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c); }

// Used both to drop a redundant port while parsing and to supply one on request. "file" counts as
// special below but has no entry here, so it yields nullopt.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Special schemes treat a backslash like a slash, never get an opaque path and also escape the
// single quote in queries. The comparison is case-sensitive, which works because the scheme is
// lowercased as it is read.
bool special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// The sets mostly nest: Query extends C0, and both SpecialQuery and Path extend Query, with
// Userinfo on top of Path. Fragment stands apart, since it includes the backtick but leaves '#'
// alone.
enum class EncodeSet { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

// '%' is in none of the sets, so escapes already present in the input survive unchanged: "%40"
// stays "%40" and does not become "%2540".
bool in_set(unsigned char c, EncodeSet set) {
  // Covers control characters, DEL and every byte of a multi-byte UTF-8 sequence, whatever the
  // set.
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::C0:
      return false;
    case EncodeSet::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery:
      return in_set(c, EncodeSet::Query) || c == '\'';
    case EncodeSet::Path:
      return in_set(c, EncodeSet::Query) || c == '?' || c == '^' || c == '`' || c == '{' ||
             c == '}';
    case EncodeSet::Userinfo:
      return in_set(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' ||
             c == '@' || (c >= '[' && c <= '^') || c == '|';
  }
  return false;
}

// Works on one byte at a time, so a two-byte character gives two escapes: the bytes C3 BC become
// "%C3%BC".
void append_encoded(std::string& out, int c, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const auto b = static_cast<unsigned char>(c);
  if (in_set(b, set)) {
    out.push_back('%');
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  } else {
    out.push_back(static_cast<char>(b));
  }
}

// Folds case in `a` only, so `b` has to be passed in lowercase.
bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  return true;
}
// Dot segments are recognized in escaped form too. The path buffer can be tested after encoding
// because neither '.' nor '%' is altered by it.
bool is_single_dot(std::string_view s) { return s == "." || ieq(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || ieq(s, ".%2e") || ieq(s, "%2e.") || ieq(s, "%2e%2e");
}

// Accepts both "C:" and "C|". The second spelling is rewritten to the first when it is stored as
// the first segment of a file path.
bool is_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_drive_letter(std::string_view s) { return is_drive_letter(s) && s[1] == ':'; }
// Looks at the remaining input, not at a finished segment, so it must also check that the segment
// ends there: "C:/x" and "C|" match, while "C:x" does not.
bool starts_with_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Splits a serialized, non-opaque path back into its segments.
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> segments;
  if (path.empty()) return segments;
  // Drops the leading slash that each stored path starts with. "/a/b/" gives "a", "b" and "", and
  // "/" gives a single empty segment, so finish() rebuilds exactly the same text.
  path.remove_prefix(1);
  std::size_t start = 0;
  while (true) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      segments.emplace_back(path.substr(start));
      return segments;
    }
    segments.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
}

// Each state handles one byte or the end marker. A state that only decides where to go next does
// --p, so that the following state sees the same byte again.
enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

}  // namespace

// Collects the components while parsing and turns them into a `Url`.
struct Url::Builder {
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<Host> host;
  std::optional<std::uint16_t> port;
  std::vector<std::string> path;
  std::string opaque_path;
  // Selects which of the two path forms finish() uses: the raw `opaque_path` or the list of
  // segments.
  bool opaque = false;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool special() const { return special_scheme(scheme); }

  // Keeps the difference between a base without a host and one with an empty host, since finish()
  // prints "//" only for the latter.
  void copy_authority(const Url& base) {
    username = base.username_;
    password = base.password_;
    if (base.host_kind_ == HostKind::None)
      host.reset();
    else
      host = Host{base.host_kind_, base.host_};
    port = base.port_;
  }
  void copy_query(const Url& base) {
    if (base.has_query_)
      query = base.query_;
    else
      query.reset();
  }

  void shorten_path() {
    if (scheme == "file" && path.size() == 1 && is_normalized_drive_letter(path[0])) return;
    if (!path.empty()) path.pop_back();
  }

  // Moves the members out, so the builder must not be used afterwards; hence the && qualifier.
  Url finish() && {
    Url url;
    url.scheme_ = std::move(scheme);
    url.username_ = std::move(username);
    url.password_ = std::move(password);
    if (host) {
      // The kind must be read before the text is moved out on the next line. Empty text overrides
      // the parsed kind, which is how a cleared "localhost" ends up as Empty.
      url.host_kind_ = host->text.empty() ? HostKind::Empty : host->kind;
      url.host_ = std::move(host->text);
    }
    url.port_ = port;
    url.opaque_path_ = opaque;
    if (opaque) {
      url.path_ = std::move(opaque_path);
    } else {
      std::size_t total = 0;
      for (const auto& s : path) total += s.size() + 1;
      url.path_.reserve(total);
      for (const auto& s : path) {
        url.path_.push_back('/');
        url.path_ += s;
      }
    }
    url.has_query_ = query.has_value();
    if (query) url.query_ = std::move(*query);
    url.has_fragment_ = fragment.has_value();
    if (fragment) url.fragment_ = std::move(*fragment);

    std::string& out = url.href_;
    // The extra 16 bytes cover the separators and the port digits, which take at most 13: ':',
    // "//", ':', '@', ':', five digits, '?' and '#'.
    out.reserve(url.scheme_.size() + url.username_.size() + url.password_.size() +
                url.host_.size() + url.path_.size() + url.query_.size() +
                url.fragment_.size() + 16);
    out += url.scheme_;
    out.push_back(':');
    if (url.host_kind_ != HostKind::None) {
      out += "//";
      if (!url.username_.empty() || !url.password_.empty()) {
        out += url.username_;
        if (!url.password_.empty()) {
          out.push_back(':');
          out += url.password_;
        }
        out.push_back('@');
      }
      out += url.host_;
      if (url.port_) {
        out.push_back(':');
        out += std::to_string(*url.port_);
      }
    } else if (!opaque && path.size() > 1 && path[0].empty()) {
      // Keeps "//" at the start of the path from reading as an authority.
      out += "/.";
    }
    out += url.path_;
    if (url.has_query_) {
      out.push_back('?');
      out += url.query_;
    }
    if (url.has_fragment_) {
      out.push_back('#');
      out += url.fragment_;
    }
    return url;
  }
};

bool Url::is_special() const { return special_scheme(scheme_); }

// Strips the square brackets that the stored form of an IPv6 host carries; other kinds are
// returned as they are.
std::string_view Url::hostname() const {
  std::string_view h = host_;
  if (host_kind_ == HostKind::IPv6 && h.size() >= 2) return h.substr(1, h.size() - 2);
  return h;
}

std::optional<std::uint16_t> Url::port_or_default() const {
  if (port_) return port_;
  return default_port(scheme_);
}

// A bare "?" gives an empty string and a missing one gives nullopt. The flag is needed because the
// stored text is empty in both cases.
std::optional<std::string_view> Url::query() const {
  if (!has_query_) return std::nullopt;
  return std::string_view(query_);
}

std::optional<std::string_view> Url::fragment() const {
  if (!has_fragment_) return std::nullopt;
  return std::string_view(fragment_);
}

Result<Url, ParseError> parse(std::string_view raw, const Url* base) {
  // Must come first: later steps handle single bytes and would otherwise escape malformed
  // sequences as if they were text.
  if (!detail::is_valid_utf8(raw)) return unexpected(fail(reason::kNotUtf8));

  // Strip leading and trailing C0 controls and spaces, drop every tab and newline.
  std::size_t first = 0, last = raw.size();
  while (first < last && static_cast<unsigned char>(raw[first]) <= 0x20) ++first;
  while (last > first && static_cast<unsigned char>(raw[last - 1]) <= 0x20) --last;
  // All positions below refer to this filtered copy, not to `raw`.
  std::string input;
  input.reserve(last - first);
  for (std::size_t i = first; i < last; ++i) {
    char c = raw[i];
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
  }

  // Signed, because stepping back from the first byte takes `p` to -1 before the loop increments
  // it again.
  const auto n = static_cast<std::ptrdiff_t>(input.size());
  // Returns 0 to 255 for a byte and -1 outside the input, so no byte, not even 0xFF, can be
  // mistaken for the end.
  auto at = [&](std::ptrdiff_t i) -> int {
    return (i >= 0 && i < n) ? static_cast<unsigned char>(input[static_cast<std::size_t>(i)]) : -1;
  };
  auto from = [&](std::ptrdiff_t i) -> std::string_view {
    return (i < n) ? std::string_view(input).substr(static_cast<std::size_t>(i)) : std::string_view();
  };
  constexpr int kEof = -1;

  Url::Builder url;
  State state = State::SchemeStart;
  std::string buffer;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  std::ptrdiff_t p = 0;

  while (true) {
    const int c = at(p);
    switch (state) {
      // An input that does not start with a letter cannot have a scheme and is read as a relative
      // reference.
      case State::SchemeStart:
        if (is_alpha(c)) {
          buffer.push_back(lower(c));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --p;
        }
        break;

      case State::Scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer.push_back(lower(c));
        } else if (c == ':') {
          url.scheme = std::move(buffer);
          buffer.clear();
          if (url.scheme == "file") {
            state = State::File;
          } else if (url.special() && base && base->scheme() == url.scheme) {
            state = State::SpecialRelativeOrAuthority;
          } else if (url.special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (at(p + 1) == '/') {
            state = State::PathOrAuthority;
            // Skips the first slash, which has just been looked at; the next state decides on the
            // second one.
            ++p;
          } else {
            url.opaque = true;
            state = State::OpaquePath;
          }
        } else {
          buffer.clear();
          state = State::NoScheme;
          // No colon ended the supposed scheme, so reading restarts at the first byte. For
          // "example.com/path" the '/' triggers this.
          p = -1;
        }
        break;

      case State::NoScheme:
        if (!base) {
          return unexpected(fail(reason::kNoBase));
        } else if (base->has_opaque_path() && c != '#') {
          return unexpected(fail(reason::kOpaqueBase));
        } else if (base->has_opaque_path() && c == '#') {
          url.scheme = base->scheme();
          url.opaque = true;
          url.opaque_path = std::string(base->path());
          url.copy_query(*base);
          // The optional must be set before entering the Fragment state, which dereferences it.
          // The same holds for the query wherever the Query state is entered.
          url.fragment = "";
          state = State::Fragment;
        } else if (base->scheme() != "file") {
          state = State::Relative;
          --p;
        } else {
          state = State::File;
          --p;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && at(p + 1) == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::Relative;
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::Relative:
        // `base` cannot be null here: NoScheme has returned without one, and the other way in
        // requires a base with an equal scheme.
        url.scheme = base->scheme();
        if (c == '/') {
          state = State::RelativeSlash;
        } else if (url.special() && c == '\\') {
          state = State::RelativeSlash;
        } else {
          // Everything except the fragment is inherited first, then the parts that the reference
          // replaces are overwritten. An empty reference therefore yields the base without its
          // fragment.
          url.copy_authority(*base);
          url.path = split_path(base->path());
          url.copy_query(*base);
          if (c == '?') {
            url.query = "";
            state = State::Query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          } else if (c != kEof) {
            url.query.reset();
            // Drops the last segment of the base: "v2" against "/rpc/v1" gives "/rpc/v2".
            url.shorten_path();
            state = State::Path;
            --p;
          }
        }
        break;

      case State::RelativeSlash:
        if (url.special() && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          // A single slash keeps the authority but starts from an empty path, so "/model" replaces
          // the whole path of the base.
          url.copy_authority(*base);
          state = State::Path;
          --p;
        }
        break;

      case State::SpecialAuthoritySlashes:
        if (c == '/' && at(p + 1) == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::SpecialAuthorityIgnoreSlashes;
          --p;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;

      case State::Authority:
        if (c == '@') {
          // An earlier '@' turned out to belong to the credentials, so it is put back in escaped
          // form. For "a@b@h" the username becomes "a%40b".
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char ch : buffer) {
            // Only the first colon separates username from password. The flag outlives this '@',
            // so later colons, and text before a further '@', go to the password.
            if (ch == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url.password : url.username,
                           static_cast<unsigned char>(ch), EncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                   (url.special() && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return unexpected(fail(reason::kEmptyHost));
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::Host:
        // Colons inside square brackets belong to an IPv6 address and do not start a port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return unexpected(fail(reason::kEmptyHost));
          auto host = detail::parse_host(buffer, !url.special());
          if (!host) return unexpected(host.error());
          url.host = std::move(*host);
          buffer.clear();
          state = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                   (url.special() && c == '\\')) {
          --p;
          if (url.special() && buffer.empty()) return unexpected(fail(reason::kEmptyHost));
          if (buffer.empty()) {
            url.host = Host{HostKind::Empty, ""};
          } else {
            auto host = detail::parse_host(buffer, !url.special());
            if (!host) return unexpected(host.error());
            url.host = std::move(*host);
          }
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::Port:
        if (is_digit(c)) {
          buffer.push_back(static_cast<char>(c));
        } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                   (url.special() && c == '\\')) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              // Checked after each digit, so the value stays below 655360 and cannot overflow
              // however many digits follow. Leading zeros are harmless.
              if (port > 65535) return unexpected(fail(reason::kBadPort));
            }
            if (default_port(url.scheme) == port)
              url.port.reset();
            else
              url.port = static_cast<std::uint16_t>(port);
            buffer.clear();
          }
          state = State::PathStart;
          --p;
        } else {
          return unexpected(fail(reason::kBadPort));
        }
        break;

      case State::File:
        url.scheme = "file";
        // File URLs always have a host, even if empty, and so always print "//". A file base or an
        // explicit host may replace it below.
        url.host = Host{HostKind::Empty, ""};
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base && base->scheme() == "file") {
          url.copy_authority(*base);
          url.path = split_path(base->path());
          url.copy_query(*base);
          if (c == '?') {
            url.query = "";
            state = State::Query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          } else if (c != kEof) {
            url.query.reset();
            // A reference that starts with its own drive letter discards the base path entirely
            // instead of replacing its last segment.
            if (!starts_with_drive_letter(from(p)))
              url.shorten_path();
            else
              url.path.clear();
            state = State::Path;
            --p;
          }
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base && base->scheme() == "file") {
            url.host = Host{base->host_kind(), std::string(base->host())};
            if (!starts_with_drive_letter(from(p))) {
              auto base_path = split_path(base->path());
              if (!base_path.empty() && is_normalized_drive_letter(base_path[0]))
                url.path.push_back(base_path[0]);
            }
          }
          state = State::Path;
          --p;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_drive_letter(buffer)) {
            // The buffer is kept and becomes the first path segment.
            state = State::Path;
          } else if (buffer.empty()) {
            url.host = Host{HostKind::Empty, ""};
            state = State::PathStart;
          } else {
            auto host = detail::parse_host(buffer, !url.special());
            if (!host) return unexpected(host.error());
            if (host->text == "localhost") host->text.clear();
            url.host = std::move(*host);
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::PathStart:
        if (url.special()) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query = "";
          state = State::Query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;

      case State::Path: {
        const bool slash = c == '/' || (url.special() && c == '\\');
        if (c == kEof || slash || c == '?' || c == '#') {
          if (is_double_dot(buffer)) {
            url.shorten_path();
            // A dot segment at the end leaves a trailing slash, so "/a/b/.." gives "/a/" and
            // "/a/." gives "/a/". When a slash follows, the next segment supplies it.
            if (!slash) url.path.emplace_back();
          } else if (is_single_dot(buffer) && !slash) {
            url.path.emplace_back();
          } else if (!is_single_dot(buffer)) {
            // Only the first segment can be a drive. '|' is not escaped in paths, so "C|" arrives
            // here intact and is stored as "C:".
            if (url.scheme == "file" && url.path.empty() && is_drive_letter(buffer))
              buffer[1] = ':';
            url.path.push_back(std::move(buffer));
          }
          // Needed even after the move above, because a moved-from string has unspecified
          // contents.
          buffer.clear();
          if (c == '?') {
            url.query = "";
            state = State::Query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          }
        } else {
          append_encoded(buffer, c, EncodeSet::Path);
        }
        break;
      }

      case State::OpaquePath:
        if (c == '?') {
          url.query = "";
          state = State::Query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::Fragment;
        } else if (c == ' ') {
          const int next = at(p + 1);
          // Spaces stay as they are except one directly before '?' or '#': "sc:a #x" keeps "a%20"
          // as its path. Without this, the path would end in a bare space.
          url.opaque_path += (next == '?' || next == '#') ? "%20" : " ";
        } else if (c != kEof) {
          append_encoded(url.opaque_path, c, EncodeSet::C0);
        }
        break;

      case State::Query:
        if (c == '#') {
          url.fragment = "";
          state = State::Fragment;
        } else if (c != kEof) {
          append_encoded(*url.query, c,
                         url.special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
        }
        break;

      case State::Fragment:
        if (c != kEof) append_encoded(*url.fragment, c, EncodeSet::Fragment);
        break;
    }
    // Tested after the state has run, so the end marker is processed as well. A state that stepped
    // back at the end makes the test fail, which gives the next state its turn at the marker.
    if (p >= n) break;
    ++p;
  }
  return std::move(url).finish();
}

// An invalid base is reported even if `input` is absolute and would not need it. The parsed base
// lives only for this call, which is enough because the builder copies what it takes from it.
Result<Url, ParseError> parse(std::string_view input, std::string_view base) {
  auto parsed_base = parse(base);
  if (!parsed_base) return unexpected(parsed_base.error());
  return parse(input, &*parsed_base);
}

}  // namespace platform::url
