// The bridge's protocol requests are sent where the page's own policy does
// not reach them, so a page that needs posted messages makes the bridge's
// first request fail: a header value the fetch API cannot send (outside
// Latin-1) does that. That call and every later one of the document then go
// by posted message.
window.postedMessagesFromNowOn = () =>
  window.__SKELVANE_BRIDGE__.invoke("plugin:app|version", {}, { headers: { "X-Posted": "\u65e5" } }).catch(() => {});
