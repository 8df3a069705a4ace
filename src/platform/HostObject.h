// An object of the program that page scripts can call, described without the engine: its
// script name, its methods and the one origin whose frames may see and call it. The engine's
// view exposes it as chrome.webview.hostObjects.<name> (methods return promises) and
// chrome.webview.hostObjects.sync.<name> (methods return at once).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vela::platform {

struct HostObjectMethod {
  std::string name;
  int dispatchId = 0;
  int textParameters = 0;  // every parameter is a text
};

struct HostObject {
  std::string name;
  std::vector<HostObjectMethod> methods;
  // "scheme://host[:port]" as a page's location.origin reads: only frames of this origin get
  // the object, and only they can make a call arrive.
  std::string origin;
  // When set ("/folder/"), only documents of `origin` whose path starts with it get the
  // object; empty: every path of the origin.
  std::string pathPrefix;
  // Runs on the user-interface thread for every call that arrived.
  std::function<void(int dispatchId, const std::vector<std::string>& args)> invoke;
};

// The URL pattern of the engine that covers the documents `object` is for: the origin's
// scheme and host (patterns take no port) and the path prefix ("file:///*" for files).
std::string HostObjectUrlPattern(const HostObject& object);

// The origin of an absolute http, https or file address as browsers serialise it (scheme
// and host in lower case, a default port left out); empty when `url` has none.
std::string OriginOf(const std::string& url);

// The scripts that expose `object`: `page` runs in the page's own script world and defines
// the object; each call is handed by a DOM event named `eventName` to `bridge`, which runs
// in a private script world of the same frame, checks the call and posts it to the script
// message handler `handlerName` of that world. Both check location.origin (and the path
// prefix) first, so a frame of another origin or path gets neither.
struct HostObjectScripts {
  std::string page;
  std::string bridge;
};
HostObjectScripts HostObjectScriptsFor(const HostObject& object, const std::string& eventName,
                                       const std::string& handlerName);

}  // namespace vela::platform
