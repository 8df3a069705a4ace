/*
 * Works out which documents a host object belongs to and generates the two scripts that carry its
 * calls. The origin helper reduces an address to the form the scripts compare with
 * location.origin, while the URL pattern is coarser, so the scripts repeat the check exactly.
 * Names, origins and prefixes pass through one quoting function before they enter script text.
 * Both scripts get the same method table and event name, which must agree for a call to arrive.
 */
#include "platform/HostObject.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace vela::platform {

namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which
  // bytes from 0x80 up would be where char is signed.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// A JavaScript string literal of `text` (double quotes; quotes, backslashes, controls and
// line separators escaped, so the text can never end the literal).
std::string JsString(std::string_view text) {
  std::string out = "\"";
  // Read as unsigned, UTF-8 bytes from 0x80 up fail the control test below and are copied
  // unchanged; as signed chars they would count as less than 0x20.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == '<' || c == '>') {
      // Two hex digits per byte: a newline (0x0a) becomes \x0a and '<' (0x3c) becomes \x3c.
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  // U+2028 and U+2029 end a line in older script engines; escape them too.
  for (std::string_view sep : {std::string_view("\xE2\x80\xA8"), std::string_view("\xE2\x80\xA9")}) {
    // The search resumes at the replacement, which is plain ASCII and cannot match again, so the
    // loop ends.
    for (size_t at = out.find(sep); at != std::string::npos; at = out.find(sep, at)) {
      out.replace(at, sep.size(), sep[2] == '\xA8' ? "\\u2028" : "\\u2029");
    }
  }
  return out + "\"";
}

}  // namespace

std::string OriginOf(const std::string& url) {
  const size_t colon = url.find("://");
  if (colon == std::string::npos) return {};
  const std::string scheme = Lower(std::string_view(url).substr(0, colon));
  if (scheme == "file") return "file://";
  if (scheme != "http" && scheme != "https") return {};
  const size_t hostStart = colon + 3;
  const size_t hostEnd = url.find_first_of("/?#", hostStart);
  // Without a path, query or fragment hostEnd is npos; the length is then huge and substr clamps
  // it to the end of the address.
  std::string authority = Lower(std::string_view(url).substr(hostStart, hostEnd - hostStart));
  if (const size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  if (authority.empty()) return {};
  const size_t portColon = authority.rfind(':');
  // A ']' after the last colon means the colon is inside an IPv6 literal: "[::1]" has no port,
  // "[::1]:80" has one.
  if (portColon != std::string::npos && authority.find(']', portColon) == std::string::npos) {
    const std::string port = authority.substr(portColon + 1);
    if ((scheme == "http" && port == "80") || (scheme == "https" && port == "443") || port.empty()) {
      authority.erase(portColon);
    }
  }
  return scheme + "://" + authority;
}

std::string HostObjectUrlPattern(const HostObject& object) {
  if (object.origin.rfind("file:", 0) == 0) return "file:///*";
  std::string host = object.origin;
  const size_t colon = host.rfind(':');
  const size_t bracket = host.rfind(']');
  // "scheme://host:port": the port goes (the scripts check it).
  if (colon != std::string::npos && colon > host.find("://") + 2 && (bracket == std::string::npos || colon > bracket)) {
    host.erase(colon);
  }
  const std::string& prefix = object.pathPrefix;
  return host + (prefix.empty() ? std::string("/") : prefix) + "*";
}

// The page script dispatches an event on the document, and the bridge's listener answers
// synchronously by cancelling it. An event left uncancelled makes the call throw, which the
// promise form turns into a rejection.
HostObjectScripts HostObjectScriptsFor(const HostObject& object, const std::string& eventName,
                                       const std::string& handlerName) {
  const std::string origin = JsString(object.origin);
  // The document check both scripts start with.
  std::string notForUs = "location.origin !== " + origin;
  if (!object.pathPrefix.empty()) {
    notForUs += " || location.pathname.slice(0, " + std::to_string(object.pathPrefix.size()) +
                ") !== " + JsString(object.pathPrefix);
  }
  const std::string event = JsString(eventName);
  // Each entry is name, dispatch id, parameter count, as in [["open",3,1],["close",4,0]]. A length
  // above 1 means an entry already follows the bracket, so a comma is due.
  std::string methods = "[";
  for (const HostObjectMethod& m : object.methods) {
    if (methods.size() > 1) methods += ",";
    methods +=
        "[" + JsString(m.name) + "," + std::to_string(m.dispatchId) + "," + std::to_string(m.textParameters) + "]";
  }
  methods += "]";

  // The bridge checks id, count and types again because page code can dispatch such an event
  // itself. Existing chrome.webview.hostObjects containers are reused, so several objects can
  // share them, but each object's own property is neither writable nor configurable and stays
  // fixed for that document.
  HostObjectScripts scripts;
  // The page's part: the object and its methods. A call is a cancelable event whose detail
  // is the JSON text [dispatch id, arguments...]; the bridge cancels the events it accepted.
  scripts.page =
      "(function(){\n"
      "if (" +
      notForUs +
      ") return;\n"
      "var doc = document, methods = " +
      methods +
      ", EventCtor = CustomEvent, TypeErr = TypeError, stringify = JSON.stringify;\n"
      "function call(name, id, count, args) {\n"
      "  if (args.length !== count) throw new TypeErr(name + ' takes ' + count + ' argument(s), not ' + args.length);\n"
      "  var list = [id];\n"
      "  for (var i = 0; i < count; i++) list.push(String(args[i]));\n"
      "  var ev = new EventCtor(" +
      event +
      ", {detail: stringify(list), cancelable: true});\n"
      "  if (doc.dispatchEvent(ev)) throw new Error('the host object is not available');\n"
      "}\n"
      "var asyncObject = {}, syncObject = {};\n"
      "methods.forEach(function(m) {\n"
      "  asyncObject[m[0]] = function() { var a = arguments;\n"
      "    return new Promise(function(resolve) { call(m[0], m[1], m[2], a); resolve(undefined); }); };\n"
      "  syncObject[m[0]] = function() { call(m[0], m[1], m[2], arguments); return undefined; };\n"
      "});\n"
      "Object.freeze(asyncObject); Object.freeze(syncObject);\n"
      "var chrome = window.chrome = window.chrome || {};\n"
      "var webview = chrome.webview = chrome.webview || {};\n"
      "var hostObjects = webview.hostObjects = webview.hostObjects || {};\n"
      "hostObjects.sync = hostObjects.sync || {};\n"
      "Object.defineProperty(hostObjects, " +
      JsString(object.name) +
      ", {value: asyncObject, enumerable: true});\n"
      "Object.defineProperty(hostObjects.sync, " +
      JsString(object.name) +
      ", {value: syncObject, enumerable: true});\n"
      "})();\n";
  // The private world's part: accepts well-formed calls of the listed methods only.
  scripts.bridge =
      "(function(){\n"
      "if (" +
      notForUs +
      ") return;\n"
      "var methods = " +
      methods + ", handler = window.webkit.messageHandlers[" + JsString(handlerName) +
      "];\n"
      "document.addEventListener(" +
      event +
      ", function(ev) {\n"
      "  if (typeof ev.detail !== 'string') return;\n"
      "  var list; try { list = JSON.parse(ev.detail); } catch (e) { return; }\n"
      "  if (!Array.isArray(list)) return;\n"
      "  var m = methods.filter(function(x) { return x[1] === list[0]; })[0];\n"
      "  if (!m || list.length !== m[2] + 1) return;\n"
      "  for (var i = 1; i < list.length; i++) if (typeof list[i] !== 'string') return;\n"
      "  ev.preventDefault();\n"
      "  handler.postMessage(list);\n"
      "}, true);\n"
      "})();\n";
  return scripts;
}

}  // namespace vela::platform
