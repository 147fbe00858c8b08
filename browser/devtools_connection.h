#pragma once

// One WebSocket connection to one DevTools target (a browser page), and the base of every
// browser operation. Commands travel as JSON text with a process-wide id appended; the
// dispatcher (browser/dispatcher.h) files their responses, which `sendCommand` waits for.
//
// A copy shares the client and the connection key, so it addresses the same WebSocket.
// Destroying an object frees its fields only; `disconnect` closes the socket.
//
// One thread uses an object at a time. `sendCommand` and `postCommand` with an explicit
// client may be called from any thread.
//
// Writing an operation: declare it below in its group and define it in that group's
// browser/*.cpp as "build the command, read the result". A type it takes or gives lives in
// the group's header and is only declared in browser/operation_types.h, so this header
// includes no group header (but screenshots.h) and a new operation recompiles only its users:
//
//     bool DevToolsConnection::setTouchEmulation(bool enabled) {
//         CommandWriter w;
//         w.member("method", "Emulation.setTouchEmulationEnabled")
//             .beginObject("params").memberBool("enabled", enabled).endObject();
//         return execute(w.text()).ok();
//     }
//
//     std::string DevToolsConnection::documentTitle() {
//         StatusOr<CommandAnswer> answer = execute(evaluateCommand("document.title", {}));
//         return answer ? answer->text("/result/result/value") : "";
//     }
//
// `execute` opens the connection when needed, sends, waits and parses; it gives the answer
// (CommandAnswer: read it by JSON pointer) or the reason none came (Status), and writes the
// command, the answer and any failure to the trace (QM_TRACE=devtools). An error answer is
// an answer ("the browser answered" is what most operations report); check `isError()` when
// the operation needs the result. Turn the outcome into the public result (false, -1, empty)
// only in the public member. Commands that every frame must see go through `broadcast`;
// the dispatcher, which holds a client but no connection object, uses the static `exchange`.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/broadcast.h"
#include "browser/command_answer.h"
#include "browser/handler_routines.h"
#include "browser/operation_types.h"
#include "browser/pending_commands.h"
// The one group type needed whole here: captureScreenshot takes an optional clip by value.
#include "browser/screenshots.h"
#include "net/http_client.h"
#include "support/status.h"

namespace qm {

// Results of sendCommand.
inline constexpr int kCommandNotSent = 0;
inline constexpr int kCommandNoResponse = 1;
inline constexpr int kCommandAnswered = 2;

class DevToolsConnection {
  public:
    // A new object takes the next connection key (the first is 1); it has no client yet.
    DevToolsConnection();
    // Out of line: the fields name types this header only declares.
    ~DevToolsConnection();
    DevToolsConnection(const DevToolsConnection&);
    DevToolsConnection& operator=(const DevToolsConnection&);

    // --- Target identity (browser/devtools_endpoint.cpp) ---

    // Sets the address and what follows from it: targetId (after "tools/page/"), hostPort
    // (between "ws://" and "/de") and listUrl; marks the connection fresh.
    void setWebSocketUrl(const std::string& url);
    [[nodiscard]] const std::string& webSocketUrl() const { return webSocketUrl_; }
    [[nodiscard]] const std::string& targetId() const { return targetId_; }
    [[nodiscard]] const std::string& hostPort() const { return hostPort_; }
    [[nodiscard]] const std::string& listUrl() const { return listUrl_; }
    // Reads this target's entry of the browser's list into title, url, type and description;
    // they keep their values when the list cannot be read or has no such entry.
    void refreshTargetInfo();
    // Each refreshes, then returns its field.
    [[nodiscard]] std::string targetTitle();
    [[nodiscard]] std::string targetUrl();
    [[nodiscard]] std::string targetType();
    [[nodiscard]] std::string targetDescription();

    // --- Connection ---

    [[nodiscard]] int32_t connectionKey() const { return connectionKey_; }
    [[nodiscard]] HttpClientId client() const { return client_; }
    [[nodiscard]] bool freshConnection() const { return freshConnection_ != 0; }
    void setFreshConnection(bool fresh) { freshConnection_ = fresh ? 1 : 0; }

    // Opens the WebSocket when it is not open and sends the start-up commands. True when the
    // socket is open and every start-up command was answered (or it was open already).
    [[nodiscard]] bool ensureConnected();
    // Closes the WebSocket and forgets every record of this connection key.
    void disconnect();

    // Sends `command` (a JSON object; "id" is appended as its last member) and waits for the
    // response: kCommandNotSent, kCommandNoResponse (no answer within the wait, or the
    // socket closed), kCommandAnswered with `response` holding the whole message as received.
    [[nodiscard]] static int sendCommand(std::string_view command, std::string& response,
                                         HttpClientId client);
    [[nodiscard]] int sendCommand(std::string_view command, std::string& response) const {
        return sendCommand(command, response, client_);
    }
    // sendCommand with its reason: the whole answer as received, or why none came.
    [[nodiscard]] static StatusOr<std::string> transmit(std::string_view command,
                                                        HttpClientId client);
    // transmit, then parse: for code that holds a client but no connection object.
    [[nodiscard]] static StatusOr<CommandAnswer> exchange(std::string_view command,
                                                          HttpClientId client);
    // Sends without waiting; true when the frame was accepted. Traced like an awaited command.
    static bool postCommand(std::string_view command, HttpClientId client);
    // Sends without waiting and hands the response to `onAnswer` when it comes (see
    // PendingCommands::AnswerRoutine: on the transport's thread, never to wait); false, with
    // `onAnswer` never called, when the frame was not accepted.
    static bool postCommand(std::string_view command, HttpClientId client,
                            PendingCommands::AnswerRoutine onAnswer);
    bool postCommand(std::string_view command) const { return postCommand(command, client_); }

    // --- Event handlers (browser/dispatcher.cpp) ---

    // Each stores its routine for this connection key (replacing an earlier one); false when
    // the connection cannot be opened.
    bool setConsoleHandler(ConsoleRoutine routine, const std::string& userData);
    bool setPausedHandler(PausedRoutine routine, const std::string& userData);
    // With no routine given the connection's record is removed.
    bool setWebSocketEventHandlers(WebSocketEventRoutines routines,
                                   const std::string& userData = {});

    // --- Cookies (browser/cookies.cpp) ---

    // True when the url is not empty and its cookies could be listed (each then deleted).
    bool deleteCookiesForUrl(const std::string& url);
    // True when the browser answered.
    bool clearBrowserCookies();
    // The browser's cookies (all of them when url is empty, else those sent to url) into
    // `cookies`; returns their number, or -1 (array untouched) when no answer came.
    int getCookies(const std::string& url, std::vector<BrowserCookie>& cookies);
    // True when the browser answered (an error answer included).
    bool deleteCookies(const std::string& name, const std::string& domain,
                       const std::string& url = {}, const std::string& path = {});
    bool setCookie(const std::string& name, const std::string& value, const std::string& domain,
                   const std::string& url = {}, const std::string& path = {},
                   std::optional<bool> secure = std::nullopt,
                   std::optional<double> expires = std::nullopt,
                   std::optional<bool> httpOnly = std::nullopt);

    // --- Navigation, load checks and evaluation (browser/evaluation.cpp) ---

    // Load checks are single checks: a caller that waits calls them again after a pause.
    // True when the browser answered.
    bool stopLoading();
    // Plants the navigation marker in the current document, then navigates; true when the
    // navigation command was answered (a navigation error included). "referrer" is sent only
    // when not empty.
    bool navigate(const std::string& url, const std::string& referrer = {});
    // True when the main document is complete and a new one (after navigate or reload), and
    // every frame has finished loading.
    [[nodiscard]] bool isLoadComplete();
    // True when every frame of the (non-empty) list reports readyState "complete" in its
    // context; the frames' contexts are filled first.
    [[nodiscard]] bool allFramesComplete(std::vector<FrameInfo>& frames);
    // Runs `expression` in `context` (a context text; empty: the page's main context). True
    // when the browser answered; with `result`, also when the answer could be read into it.
    // A script that throws still gives true, with result->exceptionThrown set.
    bool evaluate(const std::string& expression, const std::string& context = {},
                  EvaluateResult* result = nullptr);
    // Plants the navigation marker, stops and reloads; true when the reload was answered.
    bool reload();
    // 0: no client yet; 1: not connected; 2: connected.
    [[nodiscard]] int connectionState() const;
    // Stops the WebSocket client without forgetting anything; the transport's answer.
    bool stopClient();
    // Plants the document marker in the main context, or in every frame's context.
    bool setDocumentMarker(const std::vector<FrameInfo>& frames, bool perFrame);
    // True when every frame reports "complete" and none still carries the document marker.
    [[nodiscard]] bool isNewDocumentComplete();

    // --- Frames and execution contexts (browser/frames.cpp) ---

    // The sessions other than the page's own that reported a context, once per context.
    int attachedSessionIds(std::vector<std::string>& ids);
    // keepListed false: forgets every frame-load and context record of this connection;
    // true: forgets those of frames not in the list.
    void pruneFrameState(const std::vector<FrameInfo>& frames, bool keepListed);
    // The top frame with its context; an empty record when the browser did not answer.
    [[nodiscard]] FrameInfo getMainFrame();
    // Every frame (top frame first, each after its children) with its context; the list is
    // kept as lastFrames. Returns the number of frames.
    int getFramesWithContexts(std::vector<FrameInfo>& frames);
    // Fills each frame's context from the contexts the browser reported.
    void fillFrameContexts(std::vector<FrameInfo>& frames);
    // The page's frames and those of its out-of-process frames; false (list empty) when the
    // page's own tree could not be read.
    bool getFrameTree(std::vector<FrameInfo>& frames);
    // The frames of one out-of-process frame target (0 when its session is not known yet).
    int getSessionFrameTree(std::vector<FrameInfo>& frames, const IframeTarget& target);
    // The out-of-process frame targets of this page, nested ones included.
    int listIframeTargets(std::vector<IframeTarget>& targets);
    // The list the last getFramesWithContexts produced.
    [[nodiscard]] const std::vector<FrameInfo>& lastFrames() const { return lastFrames_; }

    // --- Scripts evaluated on new documents (browser/page_scripts.cpp) ---

    // The script's handle, or "" when the browser gave no identifier.
    [[nodiscard]] std::string addScriptOnNewDocument(const std::string& source);
    // Removes the script from the page and from every session that got a copy; true when the
    // page answered (an error answer included).
    bool removeScriptOnNewDocument(const std::string& handle);
    // Removes every script this connection added; true when there was none or the page
    // answered at least one removal.
    bool removeAllScriptsOnNewDocument();
    [[nodiscard]] const std::vector<std::string>& scriptHandles() const { return scriptHandles_; }

    // --- Dialogs, downloads, file inputs, extra headers (browser/dialogs_downloads.cpp) ---

    // Answers the open JavaScript dialog on the page and every attached session; promptText
    // is sent when not empty. True when the page answered.
    bool handleDialog(bool accept, const std::string& promptText = {});
    // Each stores its routine for this connection key (replacing an earlier one); false when
    // the connection cannot be opened.
    bool setDialogOpeningHandler(DialogOpeningRoutine routine, const std::string& userData);
    bool setDialogClosedHandler(DialogClosedRoutine routine, const std::string& userData);
    bool setDownloadHandler(DownloadRoutine routine, const std::string& userData);
    bool setFileChooserHandler(FileChooserRoutine routine, const std::string& userData);
    // kDownloadAllow with a folder saves downloads there, kDownloadDeny refuses them, anything
    // else (or allow without a folder) restores the browser's default. True when answered.
    bool setDownloadBehavior(int32_t mode, const std::string& path);
    // Puts `files` into the index-th element that the DOM search `query` finds (in the
    // session of `frameContext` when given). True when the last command was answered.
    bool setFileInputFiles(const std::vector<std::string>& files, const std::string& query,
                           int32_t index, const std::string& frameContext = {});
    bool setInterceptFileChooser(bool enabled);
    // Sent with every request of the page from now on, in array order.
    bool setExtraHeaders(const std::vector<HttpHeader>& headers);

    // --- Screenshots (browser/screenshots.cpp) ---

    // The page (or the clip of it) as base64 image text, PNG unless format is kImageJpeg
    // (quality used when above 0); empty when the browser gave no image.
    [[nodiscard]] std::string captureScreenshot(std::optional<ScreenshotClip> clip = std::nullopt,
                                                int32_t format = 0, int32_t quality = 0);

    // --- Site data, Web Storage, resources (browser/page_data.cpp) ---

    // Clears the stored data of an origin: the given one, else the top frame's http(s)
    // origin (false when it has none); with emptyOrigin the commands name no origin.
    bool clearSiteData(bool clearBrowserCookiesToo, const std::string& origin = {},
                       bool emptyOrigin = false);
    // Every loaded resource of the page and its attached sessions, children before their
    // parents; the number, or -1 when the page did not answer.
    int getResources(std::vector<PageResource>& resources);
    // The content of a resource of the frame `frameHandle` (empty when none came back).
    [[nodiscard]] std::string getResourceContent(const std::string& frameHandle,
                                                 const std::string& url, bool& base64Encoded);
    bool clearDomStorage(bool isLocalStorage, const std::string& origin);
    bool setDomStorageItem(bool isLocalStorage, const std::string& origin, const std::string& key,
                           const std::string& value);
    // The entries of the origin's storage; their number, or -1 (array untouched) when the
    // browser did not answer.
    int getDomStorageItems(bool isLocalStorage, const std::string& origin,
                           std::vector<StorageEntry>& entries);
    bool removeDomStorageItem(bool isLocalStorage, const std::string& origin,
                              const std::string& key);

    // --- Elements by CSS selector or XPath (browser/elements.cpp) ---
    // An element is the index-th match of `selector`; `context` (a context text) aims the
    // snippet at one frame, the main context when empty. Flags are false when the snippet
    // threw (no such element).

    // true: CSS selectors (the default); false: XPath expressions.
    void setSelectorMode(bool useCss) { useXPath_ = useCss ? 0 : 1; }
    [[nodiscard]] bool usesXPath() const { return useXPath_ != 0; }
    // An empty selector scrolls the window of the main context.
    bool scrollElementBy(int32_t dx, int32_t dy, const std::string& selector, int32_t index = 0,
                         const std::string& context = {});
    bool scrollElementTo(int32_t x, int32_t y, const std::string& selector, int32_t index = 0,
                         const std::string& context = {});
    // Viewport position and size; (-1, -1) when the element cannot be measured.
    [[nodiscard]] ElementPoint getElementPosition(const std::string& selector, int32_t index = 0,
                                                  const std::string& context = {});
    [[nodiscard]] ElementSize getElementSize(const std::string& selector, int32_t index = 0,
                                             const std::string& context = {});
    // The position in the top page's coordinates of an element inside nested frames.
    [[nodiscard]] ElementPoint getElementPagePosition(const std::string& selector, int32_t index,
                                                      const std::string& context,
                                                      bool refreshFrames);
    // The document's outer HTML / text, whatever the selector mode.
    [[nodiscard]] std::string getPageHtml(const std::string& context = {});
    [[nodiscard]] std::string getPageText(const std::string& context = {});
    // Values are inserted into the snippets as given.
    bool setValue(const std::string& value, const std::string& selector, int32_t index = 0,
                  const std::string& context = {});
    bool setInnerText(const std::string& value, const std::string& selector, int32_t index = 0,
                      const std::string& context = {});
    bool setAttribute(const std::string& value, const std::string& name,
                      const std::string& selector, int32_t index = 0,
                      const std::string& context = {});
    bool setInnerHtml(const std::string& value, const std::string& selector, int32_t index = 0,
                      const std::string& context = {});
    [[nodiscard]] std::string getOuterText(const std::string& selector, int32_t index = 0,
                                           const std::string& context = {});
    [[nodiscard]] std::string getOuterHtml(const std::string& selector, int32_t index = 0,
                                           const std::string& context = {});
    [[nodiscard]] std::string getValue(const std::string& selector, int32_t index = 0,
                                       const std::string& context = {});
    [[nodiscard]] std::string getInnerText(const std::string& selector, int32_t index = 0,
                                           const std::string& context = {});
    [[nodiscard]] std::string getAttribute(const std::string& name, const std::string& selector,
                                           int32_t index = 0, const std::string& context = {});
    [[nodiscard]] std::string getInnerHtml(const std::string& selector, int32_t index = 0,
                                           const std::string& context = {});
    bool setFocus(bool focus, const std::string& selector, int32_t index = 0,
                  const std::string& context = {});
    bool dispatchEvent(const std::string& eventType, const std::string& selector, int32_t index = 0,
                       const std::string& context = {});
    // The bytes of an image element's source (or of its CSS background image); empty when
    // nothing could be read.
    [[nodiscard]] std::string getElementImage(bool fromBackground, const std::string& selector,
                                              int32_t index = 0, const std::string& context = {},
                                              bool refreshFrames = false);
    // A canvas as JPEG (kImageJpeg) or PNG bytes.
    [[nodiscard]] std::string getCanvasImage(int32_t format, const std::string& selector,
                                             int32_t index = 0, const std::string& context = {});
    bool click(const std::string& selector, int32_t index = 0, const std::string& context = {});
    bool setChecked(bool checked, const std::string& selector, int32_t index = 0,
                    const std::string& context = {});
    bool selectOption(int32_t optionIndex, const std::string& selector, int32_t index = 0,
                      const std::string& context = {});
    [[nodiscard]] bool isChecked(const std::string& selector, int32_t index = 0,
                                 const std::string& context = {});
    // -1 on failure.
    [[nodiscard]] int32_t getSelectedIndex(const std::string& selector, int32_t index = 0,
                                           const std::string& context = {});
    bool removeAttribute(const std::string& name, const std::string& selector, int32_t index = 0,
                         const std::string& context = {});
    // True when the selector matches more than `index` elements.
    [[nodiscard]] bool elementExists(const std::string& selector, int32_t index = 0,
                                     const std::string& context = {});
    // -1 on failure.
    [[nodiscard]] int32_t elementCount(const std::string& selector,
                                       const std::string& context = {});

    // --- Request interception (browser/interception.cpp) ---

    // Appends the routine for this connection; the first one registered handles every held
    // request. False when the connection cannot be opened.
    bool setInterceptionHandler(InterceptionRoutine routine, const std::string& userData);
    // requestStage kInterceptAtRequest or kInterceptAtResponse; an empty pattern or type
    // matches everything. True when the rule was there already (nothing is sent), else
    // whether the page answered the new pattern list.
    bool addInterceptionRule(const std::string& urlPattern, const std::string& resourceType,
                             int32_t requestStage);
    // Whether the page answered the remaining pattern list (none: interception ends).
    bool removeInterceptionRule(const std::string& urlPattern, const std::string& resourceType,
                                int32_t requestStage);
    bool clearInterceptionRules();
    // The Network domain, in the page and every attached session. It stays on while a stored
    // setting needs it (a disabled cache, WebSocket event routines, extra headers):
    // disableNetwork then reports false and the trace says why.
    bool enableNetwork();
    bool disableNetwork();
    // Page and every attached session, with the Network domain switched on first (the browser
    // applies it only then); true when the page took it.
    bool setCacheDisabled(bool disabled);

    // --- Input events (browser/input_events.cpp) ---
    // Events are posted without waiting: true says the command left, not that the page took
    // it. `key` is a key description (see input_events.h).

    bool dispatchKeyEvent(const std::string& type, int32_t modifiers,
                          int32_t windowsVirtualKeyCode);
    bool keyDown(const std::string& key, int32_t modifiers = 0);
    bool keyUp(const std::string& key, int32_t modifiers = 0);
    // keyDown, char and keyUp (withDownUp) or the char alone for a printable key; keyDown
    // and keyUp for any other key, which then reports false.
    bool pressKey(const std::string& key, int32_t modifiers = 0, bool withDownUp = true);
    // Presses the key of every character with a random pause (minDelayMs to maxDelayMs,
    // 60 to 90 when not given); stops with false at a character the key table lacks.
    bool typeText(const std::string& text, int32_t minDelayMs = 0, int32_t maxDelayMs = 0,
                  int32_t modifiers = 0);
    // One "char" event per character; whether the last one was posted.
    bool typeChars(const std::string& text);
    // Inserts the text whole into the focused element; true when the page answered.
    bool insertText(const std::string& text);
    // "modifiers", "clickCount", "deltaX", "deltaY" are sent when not 0, "button" when not
    // empty.
    bool dispatchMouseEvent(const std::string& type, int32_t x, int32_t y, int32_t modifiers = 0,
                            const std::string& button = {}, int32_t clickCount = 0,
                            int32_t deltaX = 0, int32_t deltaY = 0);
    // Buttons: kMouseLeft, kMouseMiddle, kMouseRight.
    bool mouseDown(int32_t x, int32_t y, int32_t button = kMouseLeft);
    bool mouseUp(int32_t x, int32_t y, int32_t button = kMouseLeft);
    // Press, 100 ms, release; whether the release was posted.
    bool mouseClick(int32_t x, int32_t y, int32_t button = kMouseLeft);
    bool mouseMove(int32_t x, int32_t y);
    bool mouseWheel(int32_t x, int32_t y, int32_t deltaX, int32_t deltaY);
    bool dispatchTouchEvent(const std::vector<TouchPoint>& points, const std::string& type,
                            std::optional<int32_t> modifiers = std::nullopt,
                            std::optional<int64_t> timestamp = std::nullopt);
    bool touchStart(int32_t x, int32_t y);
    bool touchMove(int32_t x, int32_t y);
    bool touchEnd();
    // touchStart, 100 ms, touchEnd; whether the end was posted.
    bool tap(int32_t x, int32_t y);
    // A straight drag by (dx, dy) in moves of about `step` pixels, ending exactly at the
    // target; whether the final touchEnd was posted.
    bool swipe(int32_t x, int32_t y, int32_t dx, int32_t dy, int32_t step);

    // --- Emulation (browser/emulation.cpp) ---
    // Each is sent to the page and every attached session and stored, so that sessions
    // attached later get it too; true when the page answered. A clearing operation forgets
    // the stored setting first, whatever the browser answers.

    bool overrideUserAgent(const std::string& userAgent, const std::string& acceptLanguage = {},
                           const std::string& platform = {});
    // Sizes below 1 are sent as 0 (the real size); screen sizes only when above 0.
    bool setScreenAndPageSize(int32_t width, int32_t height, int32_t screenWidth = 0,
                              int32_t screenHeight = 0, bool mobile = false);
    bool setMobile(bool mobile);
    // Sent to the page only; sessions attached later get it from the stored setting.
    bool setDeviceMetrics(const DeviceMetricsOverride& metrics);
    bool clearDeviceMetrics();
    bool setEmitTouchEventsForMouse(bool enabled, const std::string& configuration = {});
    bool setDeviceOrientation(double alpha, double beta, double gamma);
    bool clearDeviceOrientation();
    // Rates below 1 are sent as 1 (and stored as given).
    bool setCpuThrottlingRate(double rate);
    bool setTouchEmulation(bool enabled, std::optional<int32_t> maxTouchPoints = std::nullopt);
    bool setGeolocation(double accuracy, double latitude, double longitude);
    bool clearGeolocation();
    // Closes the whole browser; true when it answered.
    bool closeBrowser();

    // --- The page's own WebSockets (browser/page_websockets.cpp) ---
    // The hook is a script for new documents: it sees sockets of documents loaded after it
    // was installed. `context` aims the scripts at a frame (the main context when empty).

    bool installWebSocketHook();
    bool removeWebSocketHook();
    [[nodiscard]] const std::string& webSocketHookHandle() const { return webSocketHookHandle_; }
    // The hooked sockets of the document; their number (0 without the hook).
    int listPageWebSockets(std::vector<PageWebSocket>& sockets, const std::string& context = {});
    // Sends through the socket's hooked send (filter and outgoing rules apply); false when
    // there is no such socket.
    bool sendOnPageWebSocket(const std::string& data, int32_t socketId,
                             const std::string& context = {});
    // An empty record when there is no such socket.
    [[nodiscard]] PageWebSocket getPageWebSocket(int32_t socketId, const std::string& context = {});
    // A text replacement on the socket's messages (incoming or outgoing), kind kRuleFirst,
    // kRuleAll or kRuleLiteral; added once.
    bool addWebSocketRule(const std::string& pattern, const std::string& replacement,
                          int32_t passMode, int32_t kind, bool incoming, int32_t socketId,
                          const std::string& context = {});
    bool removeWebSocketRule(const std::string& pattern, const std::string& replacement,
                             int32_t passMode, int32_t kind, bool incoming, int32_t socketId,
                             const std::string& context = {});
    // `body` is script run on `data` before it is returned (it may change it); empty removes
    // the filter.
    bool setWebSocketFilter(const std::string& body, bool incoming, int32_t socketId,
                            const std::string& context = {});

    // --- Debugger breakpoints (browser/breakpoints.cpp) ---

    // Sets the breakpoint in the page and every attached session (the debugger is switched
    // on first) and records it with `userData`, which the paused routine receives. True when
    // the page answered.
    bool setBreakpointByUrl(const std::string& url, int32_t lineNumber, int32_t columnNumber,
                            bool urlIsRegex, const std::string& condition,
                            const std::string& userData);
    // False when no such breakpoint was recorded.
    bool removeBreakpoint(const std::string& url, int32_t lineNumber, int32_t columnNumber);
    bool activateBreakpoints();
    bool deactivateBreakpoints();

  private:
    // The one path of every command, awaited or posted: numbered, traced ("->", then "<-" with
    // the answer, "!!" with the reason none came) and sent. A posted command's answer is the
    // empty text, once its frame is accepted.
    enum class Delivery { Awaited, Posted };
    // A posted command with `onAnswer` has its response handed to it.
    [[nodiscard]] static StatusOr<std::string> deliver(
        std::string_view command, HttpClientId client, Delivery delivery,
        PendingCommands::AnswerRoutine onAnswer = {});
    [[nodiscard]] static StatusOr<std::string> send(std::string_view command, HttpClientId client,
                                                    Delivery delivery,
                                                    PendingCommands::AnswerRoutine onAnswer);

    // ensureConnected with its reason (traced when it fails).
    [[nodiscard]] Status connect();
    [[nodiscard]] Status openConnection();
    // The one command path of every operation: opens the connection when needed, sends the
    // command and waits for its answer, parsed.
    [[nodiscard]] StatusOr<CommandAnswer> execute(std::string_view command);
    // Opens the connection, sends the command to the page and then, with "sessionId" as its
    // first member, to every attached session (frames of other sites run there and do not see
    // what is sent to the page). Only the page's answer counts (browser/broadcast.cpp).
    [[nodiscard]] StatusOr<CommandAnswer> broadcast(const CommandBody& body);
    // broadcast, with the page's error answer as the failure ("refused: " and the browser's
    // text): for operations that report whether the browser took what they sent.
    [[nodiscard]] StatusOr<CommandAnswer> broadcastAccepted(const CommandBody& body);
    // Stores `after` as the connection's interception rules and sends it; when the browser
    // refuses, `before` is stored and sent again and the refusal traced (interception.cpp).
    // Switches the debugger on or off in the page and every attached session, once: the state
    // is stored and only a change is sent (browser/breakpoints.cpp).
    bool switchDebugger(bool on);
    // Stores the active switch of all breakpoints and sends it while the debugger is on.
    bool switchBreakpoints(bool active);
    // Sends Network.enable or Network.disable when the domain's need changed (interception.cpp).
    [[nodiscard]] Status followNetworkNeed(bool wasOn, bool nowOn);
    // Sends every stored setting to the page of a connection opened again.
    void reapplyStoredSettings();
    // Registers every page script again on a new socket and keeps the new identifiers; the
    // callers' handles stay valid (browser/page_scripts.cpp).
    void reapplyPageScripts();
    // Forgets the session copies of the page scripts: the sessions ended with their socket.
    void forgetSessionScriptCopies();
    bool replaceRules(const std::vector<InterceptionRuleSetting>& before,
                      const std::vector<InterceptionRuleSetting>& after,
                      std::string_view operation);
    // Broadcasts a device override and stores it once the page answered; a clearing command
    // forgets the stored setting of its kind first (browser/emulation.cpp).
    bool broadcastSetting(const SessionSetting& setting);
    bool broadcastClear(std::string_view method, int32_t kind);

    std::string webSocketUrl_;
    HttpClientId client_ = 0;
    std::string targetId_;
    int32_t connectionKey_ = 0;
    std::string listUrl_;
    std::string title_;
    std::string url_;
    std::string type_;
    std::string description_;
    int32_t freshConnection_ = 0;
    int32_t clientCreated_ = 0;
    std::string hostPort_;
    int32_t useXPath_ = 0;
    std::vector<std::string> scriptHandles_;
    std::vector<FrameInfo> lastFrames_;
    std::string webSocketHookHandle_;
};

// The loopback host named in the start-up command "Target.setRemoteLocations".
inline constexpr const char* kRemoteLocationHost = "localhost";
inline constexpr int kRemoteLocationPort = 9229;

// The start-up commands a fresh connection sends, in order (five with the skip-debugger
// switch on, seven without).
[[nodiscard]] std::vector<std::string> startupCommands(bool skipDebuggerStart);

// Splits a WebSocket address into host, port (80 for ws://, 443 for wss://) and path ("/"
// when none). False when the scheme is neither.
struct WebSocketAddress {
    std::string host;
    uint16_t port = 0;
    std::string path;
    bool secure = false;
};
[[nodiscard]] std::optional<WebSocketAddress> splitWebSocketUrl(std::string_view url);

// A command object with "id" as its last member and every non-ASCII character escaped, kept in
// pieces (the text up to its last member, the id member, the closing brace) so that the frame joins
// them: a large command is not copied to add its id. Invalid UTF-8 is repaired first. Invalid
// when the command is not a JSON object. Views into the command: it must outlive this.
class IdentifiedCommand {
  public:
    IdentifiedCommand(std::string_view command, int64_t id);
    IdentifiedCommand(const IdentifiedCommand&) = delete;
    IdentifiedCommand& operator=(const IdentifiedCommand&) = delete;

    [[nodiscard]] bool valid() const { return !idMember_.empty(); }
    [[nodiscard]] std::array<std::string_view, 3> pieces() const;
    // The pieces joined; empty when invalid.
    [[nodiscard]] std::string text() const;

  private:
    std::string escaped_;  // the repaired or escaped command, when it needed either
    std::string_view text_;
    size_t cut_ = 0;  // where the id member goes: after the last value
    std::string idMember_;
};
// IdentifiedCommand's joined text.
[[nodiscard]] std::string commandWithId(std::string_view command, int64_t id);

// Test hooks: how many commands wait for a response, and how many stopped clients are kept.
[[nodiscard]] size_t pendingCommandCount();
[[nodiscard]] size_t registeredClientCount();

}  // namespace qm
