/*
 * Holds the JavaScript that gives a page its way to call the shell, and joins it into one text for
 * injection. The first script defines `window.__QUILLMARSH__` with `invoke`; the other three take
 * `invoke` from it and hang small frozen objects on it, whose functions only forward a command
 * name and its arguments. All results and errors therefore pass through the one promise chain in
 * `invoke`.
 */
#include "desktop/page_scripts.h"

namespace qm {
namespace {

// Calls post one object {command, args}; the shell answers {ok, value} or {ok:false, error}. The
// promise resolves to the value or rejects with the error text as a plain string. The handler is
// taken at document start, before any page script could replace it.
constexpr const char* kPageInterface = R"JS((function () {
  'use strict';
  if (window.__QUILLMARSH__) return;
  var channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quillmarsh;
  var post = channel ? channel.postMessage.bind(channel) : null;
  function invoke(command, args) {
    if (!post) return Promise.reject('Quillmarsh 命令通道不可用');
    var message = { command: String(command), args: args === undefined ? {} : args };
    return post(message).then(function (answer) {
      if (answer && answer.ok === true) return answer.value;
      return Promise.reject(answer && typeof answer.error === 'string' ? answer.error : String(answer));
    }, function (error) {
      return Promise.reject(error && error.message !== undefined ? String(error.message) : String(error));
    });
  }
  Object.defineProperty(window, '__QUILLMARSH__', {
    value: { invoke: invoke }, writable: false, enumerable: false, configurable: false
  });
})();
)JS";

// The page interface locks the `__QUILLMARSH__` property but does not freeze the object it holds,
// so this script can still add a member. Freezing that object there would make this assignment
// throw in strict mode.
constexpr const char* kStartAtLogin = R"JS((function () {
  'use strict';
  var invoke = window.__QUILLMARSH__.invoke;
  window.__QUILLMARSH__.autostart = Object.freeze({
    enable: function () { return invoke('plugin:autostart|enable', {}); },
    disable: function () { return invoke('plugin:autostart|disable', {}); },
    isEnabled: function () { return invoke('plugin:autostart|is_enabled', {}); }
  });
})();
)JS";

constexpr const char* kLinkOpener = R"JS((function () {
  'use strict';
  var invoke = window.__QUILLMARSH__.invoke;
  window.__QUILLMARSH__.opener = Object.freeze({
    openUrl: function (url) { return invoke('plugin:opener|open_url', { url: url }); },
    openPath: function (path) { return invoke('plugin:opener|open_path', { path: path }); },
    revealItemInDir: function (path) { return invoke('plugin:opener|reveal_item_in_dir', { path: path }); }
  });
})();
)JS";

constexpr const char* kUpdater = R"JS((function () {
  'use strict';
  var invoke = window.__QUILLMARSH__.invoke;
  window.__QUILLMARSH__.updater = Object.freeze({
    check: function () { return invoke('plugin:updater|check', {}); },
    download: function () { return invoke('plugin:updater|download', {}); },
    install: function () { return invoke('plugin:updater|install', {}); },
    downloadAndInstall: function () { return invoke('plugin:updater|download_and_install', {}); }
  });
})();
)JS";

}  // namespace

const std::vector<PageScript>& page_scripts() {
    // The page interface must stay first: the others read `invoke` from `window.__QUILLMARSH__` as
    // they start and would throw without it.
    static const std::vector<PageScript> scripts = {
        {"page interface", kPageInterface},
        {"start at login", kStartAtLogin},
        {"link opener", kLinkOpener},
        {"updater", kUpdater},
    };
    return scripts;
}

const std::string& injected_page_script() {
    // Joined on the first call and kept for the process, so the returned reference stays valid.
    // Each source ends its statement with a semicolon and newline, so plain concatenation keeps
    // them apart.
    static const std::string joined = [] {
        std::string out;
        for (const PageScript& s : page_scripts()) out += s.source;
        return out;
    }();
    return joined;
}

}  // namespace qm
