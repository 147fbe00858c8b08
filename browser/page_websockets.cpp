/*
 * Lets the connection see and change a page's WebSocket traffic by registering a hook script for
 * every new document and then evaluating small scripts against the globals that hook creates. The
 * hook replaces window.WebSocket, numbers each socket from 1 and keeps it in Zorvak_WS_SZ. Sent
 * data passes through the socket's filter, the rules in Zorvak_WS_GZ and wsHook.before; received
 * messages pass through wsHook.after, the filter and the rules. The C++ methods address sockets by
 * that number, edit the rule list and set filter functions, each within the given context.
 */
#include "browser/page_websockets.h"

#include <string>
#include <string_view>

#include "browser/command_writer.h"
#include "browser/devtools_connection.h"
#include "browser/evaluation.h"
#include "json/json.h"
#include "support/trace.h"

namespace qm {

const char* const kWebSocketHookScript = R"JS((function () {
  if (typeof window.Zorvak_WS_SZ !== 'undefined') return;
  console.log('注入Zorvak_WS_SZ');
  window.Zorvak_WS_SZ = [];
  window.Zorvak_WS_ID = 1;
  window.Zorvak_WS_GZ = [];
  function pass(value) { return value; }
  window.wsHook = {
    before: pass,
    after: pass,
    modifyUrl: pass,
    resetHooks: function () {
      this.before = pass;
      this.after = pass;
      this.modifyUrl = pass;
    }
  };
  var fields = ['bubbles', 'cancelBubble', 'cancelable', 'currentTarget', 'data',
                'defaultPrevented', 'eventPhase', 'lastEventId', 'origin', 'path', 'ports',
                'returnValue', 'source', 'srcElement', 'target', 'timeStamp', 'type'];
  var empty = new MessageEvent('message');
  // A message event whose fields (data above all) can be changed on the way in.
  function MutableMessageEvent(event) {
    for (var i = 0; i < fields.length; i++) {
      var name = fields[i];
      this[name] = event && name in event ? event[name] : empty[name];
    }
  }
  window.MutableMessageEvent = MutableMessageEvent;
  // A rule pattern written as a literal ("/a+/g") becomes a RegExp without running it.
  function literal(text) {
    var m = /^\/([\s\S]*)\/([dgimsuy]*)$/.exec(text);
    return m ? new RegExp(m[1], m[2]) : null;
  }
  function applyRules(data, id, incoming) {
    var rules = window.Zorvak_WS_GZ;
    for (var i = 0; i < rules.length; i++) {
      var r = rules[i];
      if (r.ID !== id || r.JS !== incoming) continue;
      try {
        var re = r.GZ === 1 ? new RegExp(r.NR) : r.GZ === 2 ? new RegExp(r.NR, 'g')
               : r.GZ === 3 ? literal(r.NR) : null;
        if (re) data = data.replace(re, r.TH);
      } catch (e) {}
    }
    return data;
  }
  function filtered(data, id, kind) {
    var f = window['Zorvak_WSFun_' + kind + '_' + id];
    return typeof f === 'function' ? f(data) : data;
  }
  var RealWebSocket = window.WebSocket;
  function HookedWebSocket(url, protocols) {
    url = window.wsHook.modifyUrl(url);
    var ws = arguments.length > 1 ? new RealWebSocket(url, protocols) : new RealWebSocket(url);
    var id = window.Zorvak_WS_ID++;
    ws.Zorvak_WS_ID = id;
    var realSend = ws.send;
    ws.send = function (data) {
      data = filtered(data, id, 'FS');
      if (typeof data === 'string') data = applyRules(data, id, false);
      data = window.wsHook.before(data, ws.url, ws);
      return realSend.call(ws, data);
    };
    function incoming(event) {
      var e = window.wsHook.after(new MutableMessageEvent(event), ws.url, ws);
      if (e === null || e === undefined) return null;
      if (typeof e.data !== 'undefined') {
        e.data = filtered(e.data, id, 'JS');
        if (typeof e.data === 'string') e.data = applyRules(e.data, id, true);
      }
      return e;
    }
    var realAdd = ws.addEventListener;
    var realRemove = ws.removeEventListener;
    // One wrapper per page listener: adding it again adds nothing, removing it removes it.
    var wrappers = new Map();
    function wrapperOf(listener) {
      var wrapper = wrappers.get(listener);
      if (!wrapper) {
        wrapper = function (event) {
          var e = incoming(event);
          if (e === null) return;
          if (typeof listener === 'function') listener.call(ws, e); else listener.handleEvent(e);
        };
        wrappers.set(listener, wrapper);
      }
      return wrapper;
    }
    ws.addEventListener = function (type, listener, options) {
      if (type === 'message' && listener) listener = wrapperOf(listener);
      return realAdd.call(ws, type, listener, options);
    };
    ws.removeEventListener = function (type, listener, options) {
      if (type === 'message' && listener && wrappers.has(listener)) {
        listener = wrappers.get(listener);
      }
      return realRemove.call(ws, type, listener, options);
    };
    var onmessage = null;
    realAdd.call(ws, 'message', function (event) {
      if (!onmessage) return;
      var e = incoming(event);
      if (e !== null) onmessage.call(ws, e);
    });
    Object.defineProperty(ws, 'onmessage', {
      configurable: true,
      get: function () { return onmessage; },
      set: function (handler) { onmessage = typeof handler === 'function' ? handler : null; }
    });
    window.Zorvak_WS_SZ.push(ws);
    return ws;
  }
  HookedWebSocket.prototype = RealWebSocket.prototype;
  ['CONNECTING', 'OPEN', 'CLOSING', 'CLOSED'].forEach(function (name) {
    HookedWebSocket[name] = RealWebSocket[name];
  });
  window.WebSocket = HookedWebSocket;
})();)JS";

namespace {

// Answers "" without the hook; otherwise it answers a JSON text {"zu":[...]} holding each socket's
// number, binaryType, readyState and url.
std::string listScript() {
    return "(function(){if(typeof Zorvak_WS_SZ==='undefined')return '';"
           "return JSON.stringify({zu:Zorvak_WS_SZ.map(function(s){return {Zorvak_WS_ID:"
           "s.Zorvak_WS_ID,binaryType:s.binaryType,readyState:s.readyState,url:s.url};})});})()";
}

// Runs `body` with `s` bound to the socket of that number (when the hook and socket exist).
std::string onSocket(int32_t socketId, const std::string& body, const std::string& otherwise) {
    // The number is written as a decimal literal and compared with ===. When no socket matches, or
    // the hook is absent, the script returns otherwise.
    return "(function(){if(typeof Zorvak_WS_SZ==='undefined')return " + otherwise +
           ";for(var i=0;i<Zorvak_WS_SZ.length;i++){var s=Zorvak_WS_SZ[i];if(s.Zorvak_WS_ID===" +
           std::to_string(socketId) + "){" + body + "}}return " + otherwise + ";})()";
}

// The rule object; every text reaches the page as a string literal.
std::string ruleObject(const std::string& pattern, const std::string& replacement, int32_t passMode,
                       int32_t kind, bool incoming, int32_t socketId) {
    // Members are named as the hook's applyRules reads them: pattern under NR, replacement under
    // TH, kind under GZ, direction under JS and socket under ID; passMode goes under FX.
    CommandWriter w;
    w.member("NR", pattern)
        .member("TH", replacement)
        .memberInt("FX", passMode)
        .memberBool("JS", incoming)
        .memberInt("ID", socketId)
        .memberInt("GZ", kind);
    return w.text();
}

// A script that walks the page's rule list with the rule `rule`: `onSame` runs for the equal
// rule found, `afterWalk` after the walk. Without the page's hook it answers nothing.
std::string ruleListScript(const std::string& rule, std::string_view onSame,
                           std::string_view afterWalk) {
    // same compares all six members, so a rule that differs only in passMode counts as a different
    // rule.
    std::string script =
        "(function(r){function same(a,b){return a.NR===b.NR&&a.TH===b.TH&&a.FX===b.FX&&"
        "a.JS===b.JS&&a.ID===b.ID&&a.GZ===b.GZ;}"
        "if(typeof Zorvak_WS_GZ==='undefined')return;"
        "for(var i=0;i<Zorvak_WS_GZ.length;i++){if(same(Zorvak_WS_GZ[i],r)){";
    // The result is (function(r){...})(rule). onSame runs inside the loop, where i is the index of
    // the equal rule.
    script.append(onSame).append("}}").append(afterWalk).append("})(").append(rule).append(")");
    return script;
}

}  // namespace

// A stored handle means the hook is already registered, so nothing is sent. A new registration
// reaches only documents created after it.
bool DevToolsConnection::installWebSocketHook() {
    if (!ensureConnected()) return false;
    if (!webSocketHookHandle_.empty()) return true;
    webSocketHookHandle_ = addScriptOnNewDocument(kWebSocketHookScript);
    return !webSocketHookHandle_.empty();
}

// The handle is kept when removal fails, so the call can be repeated. A document already hooked
// keeps its wrapped WebSocket.
bool DevToolsConnection::removeWebSocketHook() {
    if (!ensureConnected()) return false;
    if (webSocketHookHandle_.empty()) return true;
    if (!removeScriptOnNewDocument(webSocketHookHandle_)) return false;
    webSocketHookHandle_.clear();
    return true;
}

int DevToolsConnection::listPageWebSockets(std::vector<PageWebSocket>& sockets,
                                           const std::string& context) {
    sockets.clear();
    EvaluateResult result;
    // An evaluation failure, a page without the hook (which answers "") or text that does not
    // parse gives 0 with sockets left empty.
    if (!evaluate(listScript(), context, &result) || result.stringValue.empty()) return 0;
    JsonDocument doc;
    if (!doc.parse(result.stringValue, true)) return 0;
    JsonValue list = doc.getByPointer("/zu", true);
    for (size_t i = 0; list && i < list.size(); ++i) {
        JsonValue s = list.at(i);
        PageWebSocket socket;
        socket.id = s.findMember("Zorvak_WS_ID", true).getInt();
        socket.readyState = s.findMember("readyState", true).getInt();
        socket.binaryType = s.findMember("binaryType", true).getString(true);
        socket.url = s.findMember("url", true).getString(true);
        sockets.push_back(std::move(socket));
    }
    return static_cast<int>(sockets.size());
}

bool DevToolsConnection::sendOnPageWebSocket(const std::string& data, int32_t socketId,
                                             const std::string& context) {
    EvaluateResult result;
    // data reaches the page as a string literal, so it is sent as text. The call is true only when
    // the script returns true, which happens only after s.send on a matching socket.
    const std::string script =
        onSocket(socketId, "s.send(" + jsStringLiteral(data) + ");return true;", "false");
    return evaluate(script, context, &result) && result.boolValue;
}

PageWebSocket DevToolsConnection::getPageWebSocket(int32_t socketId, const std::string& context) {
    EvaluateResult result;
    const std::string script = onSocket(
        socketId,
        "return JSON.stringify({binaryType:s.binaryType,readyState:s.readyState,url:s.url});",
        "'{}'");
    PageWebSocket socket;
    JsonDocument doc;
    // A missing socket answers '{}', which has no url, so a record with its default id comes back;
    // the id is set only for a socket that was found.
    if (!evaluate(script, context, &result) || !doc.parse(result.stringValue, true) ||
        !doc.hasMember("url", true)) {
        return socket;
    }
    socket.id = socketId;
    socket.url = doc.findMember("url", true).getString(true);
    socket.binaryType = doc.findMember("binaryType", true).getString(true);
    socket.readyState = doc.findMember("readyState", true).getInt();
    return socket;
}

bool DevToolsConnection::addWebSocketRule(const std::string& pattern,
                                          const std::string& replacement, int32_t passMode,
                                          int32_t kind, bool incoming, int32_t socketId,
                                          const std::string& context) {
    // A rule already there is not added twice.
    const std::string script =
        ruleListScript(ruleObject(pattern, replacement, passMode, kind, incoming, socketId),
                       "return true;", "Zorvak_WS_GZ.push(r);return true;");
    // True both when the rule was added and when an equal one was already present; without the
    // hook the script returns nothing.
    EvaluateResult result;
    return evaluate(script, context, &result) && result.boolValue;
}

bool DevToolsConnection::removeWebSocketRule(const std::string& pattern,
                                             const std::string& replacement, int32_t passMode,
                                             int32_t kind, bool incoming, int32_t socketId,
                                             const std::string& context) {
    // Removes the first equal rule only, and returns true whether or not one was found.
    const std::string script =
        ruleListScript(ruleObject(pattern, replacement, passMode, kind, incoming, socketId),
                       "Zorvak_WS_GZ.splice(i,1);break;", "return true;");
    EvaluateResult result;
    return evaluate(script, context, &result) && result.boolValue;
}

bool DevToolsConnection::setWebSocketFilter(const std::string& body, bool incoming,
                                            int32_t socketId, const std::string& context) {
    // The name depends on direction and socket: incoming on socket 3 gives
    // window['Zorvak_WSFun_JS_3'], the name the hook's filtered function looks up.
    const std::string name = std::string("window['Zorvak_WSFun_") + (incoming ? "JS" : "FS") + "_" +
                             std::to_string(socketId) + "']";
    // The body is script by design: the caller's own code, run on each message.
    const std::string script =
        body.empty() ? name + "=null;" : name + "=function(data){" + body + "return data;};";
    // A body that does not compile fails the whole script: the old filter stays.
    EvaluateResult result;
    if (!evaluate(script, context, &result)) return false;
    // An exception while running the script also returns false, and its description is traced.
    if (result.exceptionThrown) {
        trace(TraceArea::DevTools, "setWebSocketFilter: the script failed: " + result.description);
        return false;
    }
    return true;
}

}  // namespace qm
