/*
 * Parses JSON bytes into a JsonNode tree through nlohmann's SAX interface, and renders nodes as
 * text for type-error messages. TreeBuilder gets one callback per token. Scalars go through add,
 * while containers are pushed by open and, when they end, popped by close and added to their
 * parent. The first value finished with no container open becomes root. parse_json_tree runs the
 * parse and keeps the library's message without its bracketed tag. json_tree_from builds the same
 * shape from an already parsed nlohmann value, and describe_unexpected renders a node as text such
 * as "integer `5`" for plan reading's errors.
 */
#include "live/json_tree.h"

#include <cstdio>

namespace quorvel::live {

namespace {

// Builds the tree from SAX events; a stack of open containers and pending keys.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  JsonNode root;
  // Set only by parse_error; parse_json_tree falls back to a generic message when a failed parse
  // leaves it empty.
  std::string error;

  bool null() override { return add(JsonNode{}); }
  bool boolean(bool v) override {
    JsonNode n;
    n.kind = JsonNode::Kind::Bool;
    n.boolean = v;
    return add(std::move(n));
  }
  // Non-negative integers become Unsigned and only negative ones Signed, so 5 has one form however
  // the library reports it; read_u32 relies on this, and -3 stays Signed.
  bool number_integer(number_integer_t v) override {
    JsonNode n;
    if (v >= 0) {
      n.kind = JsonNode::Kind::Unsigned;
      n.u = static_cast<std::uint64_t>(v);
    } else {
      n.kind = JsonNode::Kind::Signed;
      n.i = v;
    }
    return add(std::move(n));
  }
  bool number_unsigned(number_unsigned_t v) override {
    JsonNode n;
    n.kind = JsonNode::Kind::Unsigned;
    n.u = v;
    return add(std::move(n));
  }
  // The raw number text is ignored; only the parsed double is kept.
  bool number_float(number_float_t v, const string_t&) override {
    JsonNode n;
    n.kind = JsonNode::Kind::Float;
    n.f = v;
    return add(std::move(n));
  }
  bool string(string_t& v) override {
    JsonNode n;
    n.kind = JsonNode::Kind::String;
    n.s = std::move(v);
    return add(std::move(n));
  }
  bool binary(binary_t&) override { return add(JsonNode{}); }
  bool start_object(std::size_t) override {
    JsonNode n;
    n.kind = JsonNode::Kind::Object;
    return open(std::move(n));
  }
  // The key goes into the slot of the innermost open object; the next add moves it out and pairs
  // it with the value that follows.
  bool key(string_t& k) override {
    keys_.back() = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    JsonNode n;
    n.kind = JsonNode::Kind::Array;
    return open(std::move(n));
  }
  bool end_array() override { return close(); }
  // Returning false aborts the parse, so sax_parse returns false and parse_json_tree reports
  // `error`.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    std::string what = ex.what();
    // "[json.exception.parse_error.101] parse error at …": keep the sentence.
    auto close_bracket = what.find("] ");
    error = close_bracket == std::string::npos ? what : what.substr(close_bracket + 2);
    return false;
  }

 private:
  // With no container open the value becomes root. Otherwise it is appended to the open array or
  // paired with the pending key in the open object, so duplicate keys are all kept in their order.
  bool add(JsonNode n) {
    if (stack_.empty()) {
      root = std::move(n);
      return true;
    }
    JsonNode& top = stack_.back();
    if (top.kind == JsonNode::Kind::Array) top.items.push_back(std::move(n));
    else top.members.emplace_back(std::move(keys_.back()), std::move(n));
    return true;
  }
  // Each open container gets its own empty key slot, so keys_ and stack_ always have equal length.
  bool open(JsonNode n) {
    stack_.push_back(std::move(n));
    keys_.emplace_back();
    return true;
  }
  // For `{"a":[1]}` the array closes into the object under "a", then the object closes into root.
  bool close() {
    JsonNode done = std::move(stack_.back());
    stack_.pop_back();
    keys_.pop_back();
    return add(std::move(done));
  }
  std::vector<JsonNode> stack_;
  std::vector<std::string> keys_;
};

// Uses the library's own number output, e.g. 1.5 gives "1.5".
std::string float_text(double v) { return nlohmann::json(v).dump(); }

// Rust's debug form of a string, as reading errors quote it.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out + "\"";
}

}  // namespace

webhost::Result<JsonNode> parse_json_tree(std::span<const std::uint8_t> text) {
  TreeBuilder builder;
  bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder);
  if (!ok) return webhost::fail(builder.error.empty() ? "The JSON text is not valid." : builder.error);
  return std::move(builder.root);
}

// Views the characters as bytes without copying them.
webhost::Result<JsonNode> parse_json_tree(std::string_view text) {
  return parse_json_tree(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Uses the same sign rule as TreeBuilder for number_integer. Nulls and any other type fall to the
// default case and keep the node's initial kind. Object members follow the nlohmann object's
// iteration order.
JsonNode json_tree_from(const nlohmann::json& v) {
  JsonNode n;
  switch (v.type()) {
    case nlohmann::json::value_t::boolean:
      n.kind = JsonNode::Kind::Bool;
      n.boolean = v.get<bool>();
      break;
    case nlohmann::json::value_t::number_unsigned:
      n.kind = JsonNode::Kind::Unsigned;
      n.u = v.get<std::uint64_t>();
      break;
    case nlohmann::json::value_t::number_integer: {
      auto x = v.get<std::int64_t>();
      if (x >= 0) {
        n.kind = JsonNode::Kind::Unsigned;
        n.u = static_cast<std::uint64_t>(x);
      } else {
        n.kind = JsonNode::Kind::Signed;
        n.i = x;
      }
      break;
    }
    case nlohmann::json::value_t::number_float:
      n.kind = JsonNode::Kind::Float;
      n.f = v.get<double>();
      break;
    case nlohmann::json::value_t::string:
      n.kind = JsonNode::Kind::String;
      n.s = v.get<std::string>();
      break;
    case nlohmann::json::value_t::array:
      n.kind = JsonNode::Kind::Array;
      for (const auto& item : v) n.items.push_back(json_tree_from(item));
      break;
    case nlohmann::json::value_t::object:
      n.kind = JsonNode::Kind::Object;
      for (auto it = v.begin(); it != v.end(); ++it) n.members.emplace_back(it.key(), json_tree_from(it.value()));
      break;
    default:
      break;
  }
  return n;
}

// A Signed -3 gives "integer `-3`"; arrays and objects are named only by kind, without contents.
// "value" is reached only for a kind outside the listed enumerators.
std::string describe_unexpected(const JsonNode& n) {
  switch (n.kind) {
    case JsonNode::Kind::Null: return "null";
    case JsonNode::Kind::Bool: return std::string("boolean `") + (n.boolean ? "true" : "false") + "`";
    case JsonNode::Kind::Unsigned: return "integer `" + std::to_string(n.u) + "`";
    case JsonNode::Kind::Signed: return "integer `" + std::to_string(n.i) + "`";
    case JsonNode::Kind::Float: return "floating point `" + float_text(n.f) + "`";
    case JsonNode::Kind::String: return "string " + quoted(n.s);
    case JsonNode::Kind::Array: return "sequence";
    case JsonNode::Kind::Object: return "map";
  }
  return "value";
}

}  // namespace quorvel::live
