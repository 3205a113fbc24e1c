"""A small client of the W3C WebDriver protocol over HTTP, enough for the journeys: sessions,
elements by CSS selector, clicks, typing, scripts, window handles and screenshots. It speaks to
WebKitWebDriver on loopback."""

import base64
import json
import time
import urllib.error
import urllib.request

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


class WebDriverError(AssertionError):
    def __init__(self, status, error, message):
        super().__init__(f"{error}: {message}")
        self.status = status
        self.error = error


def call(base, method, path, body=None, timeout=60.0):
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json; charset=utf-8"})
    try:
        with urllib.request.urlopen(request, timeout=timeout) as answer:
            return json.loads(answer.read().decode() or "null").get("value")
    except urllib.error.HTTPError as e:
        value = json.loads(e.read().decode() or "{}").get("value", {})
        raise WebDriverError(e.code, value.get("error", "unknown"), value.get("message", "")) from None


class Element:
    def __init__(self, session, ref):
        self.session = session
        self.ref = ref

    def _path(self, tail=""):
        return f"/element/{self.ref}{tail}"

    def click(self):
        self.session._call("POST", self._path("/click"), {})

    def clear(self):
        self.session._call("POST", self._path("/clear"), {})

    def type(self, text):
        self.session._call("POST", self._path("/value"), {"text": text})

    @property
    def text(self):
        return self.session._call("GET", self._path("/text"))

    def prop(self, name):
        return self.session._call("GET", self._path(f"/property/{name}"))

    def attr(self, name):
        return self.session._call("GET", self._path(f"/attribute/{name}"))

    @property
    def displayed(self):
        return self.session._call("GET", self._path("/displayed"))

    @property
    def enabled(self):
        return self.session._call("GET", self._path("/enabled"))


class Session:
    """One WebDriver session; `new` retries until the driver reaches the program."""

    def __init__(self, base, session_id):
        self.base = base
        self.id = session_id

    @classmethod
    def new(cls, driver_port, timeout=30.0):
        base = f"http://127.0.0.1:{driver_port}"
        deadline = time.monotonic() + timeout
        while True:
            try:
                value = call(base, "POST", "/session", {"capabilities": {"alwaysMatch": {}}}, timeout=timeout)
                return cls(base, value["sessionId"])
            except (WebDriverError, OSError) as e:
                if time.monotonic() > deadline:
                    raise AssertionError(f"no WebDriver session: {e}") from None
                time.sleep(0.3)

    def _call(self, method, path, body=None, timeout=60.0):
        return call(self.base, method, f"/session/{self.id}{path}", body, timeout)

    def delete(self):
        try:
            self._call("DELETE", "", timeout=10)
        except (WebDriverError, OSError):
            pass

    # --- the document ---
    def title(self):
        return self._call("GET", "/title")

    def url(self):
        return self._call("GET", "/url")

    def execute(self, script, *args):
        return self._call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        """`script` ends by calling arguments[arguments.length - 1] with its result."""
        return self._call("POST", "/execute/async", {"script": script, "args": list(args)})

    def invoke(self, command, args=None):
        """A command of the program through the page's own bridge: {"ok": value} or {"error": text}."""
        return self.execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.__QUILLMARSH__.invoke(arguments[0], arguments[1])"
            ".then(v => done({ ok: v }), e => done({ error: String(e) }));",
            command, args or {})

    # --- elements ---
    def find(self, css):
        value = self._call("POST", "/element", {"using": "css selector", "value": css})
        return Element(self, value[ELEMENT])

    def find_all(self, css):
        values = self._call("POST", "/elements", {"using": "css selector", "value": css})
        return [Element(self, v[ELEMENT]) for v in values]

    def click(self, css):
        self.find(css).click()

    def text(self, css):
        return self.find(css).text

    def type_into(self, css, text, clear=True):
        element = self.find(css)
        if clear:
            element.clear()
        element.type(text)

    def key(self, key):
        """Presses and releases one key (a WebDriver key code such as "\\ue007" for Enter)."""
        self._call("POST", "/actions", {"actions": [{"type": "key", "id": "keys", "actions": [
            {"type": "keyDown", "value": key}, {"type": "keyUp", "value": key}]}]})

    # --- windows ---
    def handles(self):
        return self._call("GET", "/window/handles")

    def switch_to(self, handle):
        self._call("POST", "/window", {"handle": handle})

    def screenshot(self, path):
        with open(path, "wb") as out:
            out.write(base64.b64decode(self._call("GET", "/screenshot")))

    # --- waiting ---
    def wait(self, condition, timeout=20.0, what="condition"):
        """Calls `condition` until it gives a true value; WebDriver errors count as not yet."""
        deadline = time.monotonic() + timeout
        last = None
        while True:
            try:
                value = condition()
                if value:
                    return value
            except WebDriverError as e:
                last = e
            if time.monotonic() > deadline:
                raise AssertionError(f"timed out waiting for {what}" + (f" (last: {last})" if last else ""))
            time.sleep(0.15)

    def wait_text(self, css, expected, timeout=20.0):
        """Waits until the element's text contains `expected`; answers the text."""
        return self.wait(lambda: (lambda t: t if expected in t else None)(self.text(css)), timeout,
                         f"{css} to show {expected!r}")

    def visible(self, css):
        """Whether the element exists and is shown (the page hides with the hidden attribute)."""
        return bool(self.execute(
            "const el = document.querySelector(arguments[0]);"
            "return !!el && !el.closest('[hidden]') && el.getClientRects().length > 0;", css))
