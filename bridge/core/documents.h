// The documents of each web view that made calls, and those that have ended.
// A document is named by the text its sending half draws; once another
// document is committed in the web view, every earlier one has ended: its
// calls are dropped and nothing more is delivered to it. Delivery goes by
// an allow-list: only to documents that called since the last commit.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace skelvane::bridge {

// A document text as calls carry it: at most this long, visible ASCII;
// anything else names no document.
inline constexpr size_t kMaxDocumentText = 64;
bool is_document_text(std::string_view text);

class DocumentTable {
 public:
  // A call came from this document: false when it has ended. The empty
  // text (a call that names no document) is never recorded, nor is one past
  // the bound of documents since the last commit.
  bool admit(std::string_view label, std::string_view document);
  // The document called since the web view's last commit: the only ones
  // anything is delivered to.
  bool current(std::string_view label, std::string_view document) const;
  // A new document was committed in the web view: the ones seen so far end.
  std::vector<std::string> start(std::string_view label);
  void remove(std::string_view label);

 private:
  // Ended texts kept per web view to refuse calls: they are random, so an
  // old one only comes back from a call of that very document still under
  // way, which is one of the last. Delivery never depends on this record.
  static constexpr size_t kKeptEnded = 64;
  // Documents recorded since the last commit: the top document and the few
  // that come back from the back-forward cache. Where page code can post to
  // the host itself, a text it makes up may name any document; such names
  // reach no document, and past this bound they are not kept either.
  static constexpr size_t kKeptCurrent = 16;
  struct Record {
    std::set<std::string, std::less<>> seen;
    std::set<std::string, std::less<>> ended;
    std::deque<std::string> ended_order;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Record, std::less<>> records_;
};

}  // namespace skelvane::bridge
