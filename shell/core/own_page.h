// The pages the client shows of its own (no page at its own origin, a page
// that could not be loaded), in colours of their own: the main window's
// background is near-black and a page's default text black.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace skelvane::shell {

// A whole, inert HTML document: one paragraph per text, each escaped.
std::string own_page(std::string_view title, std::initializer_list<std::string_view> paragraphs);

}  // namespace skelvane::shell
