/*
 * Builds a complete HTML page from a title and paragraphs. Every text goes through one escaping
 * step, so no text can add markup.
 */
#include "shell/core/own_page.h"

namespace skelvane::shell {
namespace {

// Replaces the five characters HTML treats specially and passes every other byte through, UTF-8
// included, so a title like a<b becomes a&lt;b.
void append_escaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
}

}  // namespace

std::string own_page(std::string_view title, std::initializer_list<std::string_view> paragraphs) {
  std::string out =
      "<!DOCTYPE html><html lang=\"en\"><meta charset=\"utf-8\"><meta name=\"color-scheme\" content=\"dark\"><title>";
  append_escaped(out, title);
  out +=
      "</title><style>html{background:#050608;color:#e8eaed;font:16px/1.5 sans-serif}body{margin:2em}"
      "p{overflow-wrap:anywhere}</style>";
  for (std::string_view p : paragraphs) {
    out += "<p>";
    append_escaped(out, p);
    out += "</p>";
  }
  out += "</html>";
  return out;
}

}  // namespace skelvane::shell
