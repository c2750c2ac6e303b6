"""The Now pill's page, pill.html, in WebKitGTK at the pill window's size.

A stand-in bridge records the page's calls and lets the tests answer "get-presence" and send
"presence-changed"; the page's timers run on a virtual clock that the tests advance.
"""

import json
import unittest

import page_runner
from page_runner import Page

SIZE = (300, 48)

# Records what the page asks of the bridge, in order; "get-presence" stays unanswered until a
# test answers or refuses it.
STUB_BRIDGE = """
(() => {
  const log = [];
  const listeners = [];
  const presence = [];
  window.__bridge = {
    log,
    answer: (payload) => presence.shift().resolve(payload),
    refuse: (message) => presence.shift().reject(new Error(message)),
    emit(name, event) {
      for (const l of listeners) if (l.name === name) l.handler(event);
    },
  };
  window.__KORVENWYLD__ = {
    core: {
      invoke(command, args) {
        log.push({ op: "invoke", command, args: args === undefined ? "(none)" : args });
        if (command === "get-presence") {
          return new Promise((resolve, reject) => presence.push({ resolve, reject }));
        }
        if (command === "pill-done" && window.__refuseDone) return Promise.reject(new Error("refused"));
        return Promise.resolve(null);
      },
    },
    event: {
      listen(name, handler) {
        log.push({ op: "listen", name });
        listeners.push({ name, handler });
        return Promise.resolve(() => {});
      },
    },
  };
})();
"""

RECORD_ERRORS = """
window.__errors = [];
addEventListener("error", (e) => __errors.push(String(e.message)));
addEventListener("unhandledrejection", (e) => __errors.push("unhandled: " + e.reason));
"""

SHOWN = """(() => {
  const task = document.getElementById("task-text");
  const stop = document.getElementById("stop-text");
  const button = document.getElementById("done-btn");
  const shown = (e) => getComputedStyle(e).display !== "none";
  return {
    title: task.textContent,
    empty: task.classList.contains("empty"),
    stop: shown(stop) ? stop.textContent : null,
    stopText: stop.textContent,
    button: shown(button) ? button.getAttribute("aria-label") : null,
    label: button.getAttribute("aria-label"),
  };
})()"""

NOTHING = {
    "title": "Nothing on now",
    "empty": True,
    "stop": None,
    "stopText": "",
    "button": None,
    "label": "Mark task done",
}


def task(title, stop=None, label=None):
    return {
        "title": title,
        "empty": False,
        "stop": stop,
        "stopText": stop or "",
        "button": label or f"Mark {title} done",
        "label": label or f"Mark {title} done",
    }


def open_pill(init_script=STUB_BRIDGE, now_minutes=None, **options):
    script = RECORD_ERRORS + page_runner.VIRTUAL_TIMERS + init_script
    if now_minutes is not None:
        script += f"window.__PILL_NOW_MINUTES__ = {json.dumps(now_minutes)};"
    return Page("pill.html", init_script=script, size=SIZE, **options)


def set_state(page, payload):
    page.evaluate(f"__setPillState({json.dumps(payload)}), null")


def shown(page):
    return page.evaluate(SHOWN)


class TimeLeft(unittest.TestCase):
    def test_time_left_by_current_time(self):
        cases = [
            ("17:30", 17 * 60, "· 30m left"),
            ("17:30", 16 * 60 + 31, "· 59m left"),
            ("17:30", 16 * 60 + 30, "· 1h left"),
            ("17:30", 16 * 60 + 29, "· 1h 1m left"),
            ("17:30", 15 * 60 + 5, "· 2h 25m left"),
            ("17:30", 1000, "· 50m left"),
            ("17:30", 17 * 60 + 30, "· Past your stop"),
            ("17:30", 17 * 60 + 31, "· Past your stop"),
            ("17:30", 23 * 60 + 59, "· Past your stop"),
            ("00:30", 23 * 60, "· Past your stop"),
            ("23:59", 0, "· 23h 59m left"),
        ]
        with open_pill() as page:
            for stop_at, minutes, expected in cases:
                with self.subTest(stop_at=stop_at, now=minutes):
                    page.evaluate(f"window.__PILL_NOW_MINUTES__ = {minutes}, null")
                    set_state(page, {"id": 7, "now": "Plan the sprint", "stop_at": stop_at})
                    self.assertEqual(shown(page), task("Plan the sprint", expected))

    def test_a_stop_time_that_is_not_hh_mm_shows_no_time_left(self):
        cases = ["7:30", "24:00", "17:60", "", "17:30 ", " 17:30", "1730", "17-30", "١٧:٣٠", 1730, None]
        with open_pill(now_minutes=1000) as page:
            for stop_at in cases:
                with self.subTest(stop_at=stop_at):
                    set_state(page, {"id": 7, "now": "Plan the sprint", "stop_at": "17:30"})
                    set_state(page, {"id": 7, "now": "Plan the sprint", "stop_at": stop_at})
                    self.assertEqual(shown(page), task("Plan the sprint"))

    def test_the_current_time_comes_from_the_hook_when_it_is_a_number_else_from_the_clock(self):
        # The clock reads 16:29 local time.
        fixed_clock = """
          const RealDate = Date;
          window.Date = class extends RealDate {
            constructor(...args) { args.length ? super(...args) : super(2024, 4, 6, 16, 29, 45); }
          };
        """
        cases = [
            (None, "· 1h 1m left"),
            (1000, "· 50m left"),
            ("1000", "· 1h 1m left"),
            (0, "· 17h 30m left"),
        ]
        for hook, expected in cases:
            with self.subTest(hook=hook), open_pill(STUB_BRIDGE + fixed_clock, now_minutes=hook) as page:
                set_state(page, {"id": 7, "now": "Plan the sprint", "stop_at": "17:30"})
                self.assertEqual(shown(page)["stop"], expected)

    def test_re_renders_every_30_s(self):
        with open_pill(now_minutes=1000) as page:
            self.assertEqual(page.evaluate("__clock.pending()"), [{"due": 30000, "every": 30000}])
            set_state(page, {"id": 7, "now": "Plan the sprint", "stop_at": "17:30"})
            page.evaluate("window.__PILL_NOW_MINUTES__ = 1001, null")
            page.evaluate("__clock.advance(29999), null")
            self.assertEqual(shown(page)["stop"], "· 50m left")
            page.evaluate("__clock.advance(1), null")
            self.assertEqual(shown(page)["stop"], "· 49m left")
            page.evaluate("(window.__PILL_NOW_MINUTES__ = 1050), __clock.advance(30000), null")
            self.assertEqual(shown(page)["stop"], "· Past your stop")
            self.assertEqual(len(page.evaluate("__clock.pending()")), 1)

    def test_a_re_render_that_changes_nothing_leaves_the_document_alone(self):
        # Any change to the document makes WebKit lay out and repaint the idle pill.
        watch = """(() => {
          window.__mutations = 0;
          new MutationObserver((m) => { __mutations += m.length; })
            .observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
        })(), null"""
        for payload in (None, {"id": 7, "now": "Plan the sprint", "stop_at": "17:30"},
                        {"id": 7, "now": "Plan the sprint", "stop_at": None}):
            with self.subTest(payload=payload), open_pill(now_minutes=1000) as page:
                set_state(page, payload)
                before = shown(page)
                page.evaluate(watch)
                page.evaluate("__clock.advance(30000), __refreshPillClock(), null")
                set_state(page, payload)
                self.assertEqual(page.evaluate("__mutations"), 0)
                self.assertEqual(shown(page), before)


class Task(unittest.TestCase):
    def test_what_counts_as_a_task(self):
        cases = [
            ("a task", {"id": 3, "now": "Write the report", "stop_at": None}, task("Write the report")),
            ("spaces around the title", {"id": 3, "now": "  Write the report \t"}, task("Write the report")),
            ("id 0", {"id": 0, "now": "Inbox zero"}, task("Inbox zero")),
            ("id of another type", {"id": "x", "now": "Inbox zero"}, task("Inbox zero")),
            ("a title of only spaces", {"id": 3, "now": "   "}, NOTHING),
            ("an empty title", {"id": 3, "now": ""}, NOTHING),
            ("no title", {"id": 3, "now": None}, NOTHING),
            ("a title that is not text", {"id": 3, "now": 42}, NOTHING),
            ("a null id", {"id": None, "now": "Write the report"}, NOTHING),
            ("no id", {"now": "Write the report"}, NOTHING),
            ("an array", ["Write the report"], NOTHING),
            ("text", "Write the report", NOTHING),
            ("null", None, NOTHING),
        ]
        with open_pill(now_minutes=1000) as page:
            for name, payload, expected in cases:
                with self.subTest(name):
                    set_state(page, {"id": 1, "now": "Earlier task", "stop_at": "17:30"})
                    set_state(page, payload)
                    self.assertEqual(shown(page), expected)
            self.assertEqual(page.evaluate("__errors"), [])

    def test_an_event_without_a_payload_resets_the_pill(self):
        cases = [
            ("null", "{ event: 'presence-changed', payload: null }"),
            ("false", "{ event: 'presence-changed', payload: false }"),
            ("0", "{ event: 'presence-changed', payload: 0 }"),
            ("empty text", "{ event: 'presence-changed', payload: '' }"),
            ("no payload", "{ event: 'presence-changed' }"),
            ("no event", "undefined"),
        ]
        with open_pill(now_minutes=1000) as page:
            for name, event in cases:
                with self.subTest(name):
                    page.evaluate(
                        "__bridge.emit('presence-changed', { event: 'presence-changed',"
                        " payload: { id: 4, now: 'Review', stop_at: '17:30' } }), null"
                    )
                    self.assertEqual(shown(page), task("Review", "· 50m left"))
                    page.evaluate(f"__bridge.emit('presence-changed', {event}), null")
                    self.assertEqual(shown(page), NOTHING)


class Bridge(unittest.TestCase):
    def test_at_load_asks_for_the_presence_then_listens(self):
        with open_pill(now_minutes=1000) as page:
            self.assertEqual(
                page.evaluate("__bridge.log"),
                [
                    {"op": "invoke", "command": "get-presence", "args": "(none)"},
                    {"op": "listen", "name": "presence-changed"},
                ],
            )
            self.assertEqual(shown(page), NOTHING)
            page.evaluate("__bridge.answer({ id: 9, now: 'Ship it', stop_at: '17:30' }), null")
            page.wait_for("document.getElementById('task-text').textContent === 'Ship it'")
            self.assertEqual(shown(page), task("Ship it", "· 50m left"))

    def test_the_presence_answer_replaces_an_earlier_event_unless_it_is_empty(self):
        event = "{ event: 'presence-changed', payload: { id: 1, now: 'From the event', stop_at: null } }"
        cases = [
            ("a presence", "{ id: 2, now: 'From the answer', stop_at: null }", task("From the answer")),
            ("an empty presence", "{ id: null, now: null, stop_at: null }", NOTHING),
            ("null", "null", task("From the event")),
            ("false", "false", task("From the event")),
            ("0", "0", task("From the event")),
            ("empty text", "''", task("From the event")),
        ]
        for name, answer, expected in cases:
            with self.subTest(name), open_pill() as page:
                page.evaluate(f"__bridge.emit('presence-changed', {event}), null")
                page.call(f"__bridge.answer({answer}); await Promise.resolve(); await Promise.resolve();")
                self.assertEqual(shown(page), expected)

    def test_a_refused_presence_request_changes_nothing(self):
        with open_pill() as page:
            set_state(page, {"id": 1, "now": "Keep me", "stop_at": None})
            page.evaluate("__bridge.refuse('Command get-presence not allowed by ACL'), null")
            page.wait_for("__errors.length > 0")
            self.assertEqual(shown(page), task("Keep me"))

    def test_without_a_working_bridge_the_pill_still_shows(self):
        cases = [
            ("no bridge", ""),
            ("a bridge without its operations", "window.__KORVENWYLD__ = {};"),
            (
                "a bridge that throws at once",
                "window.__KORVENWYLD__ = { core: { invoke() { throw new Error('gone'); } },"
                " event: { listen() { throw new Error('gone'); } } };",
            ),
        ]
        for name, bridge in cases:
            with self.subTest(name), open_pill(bridge, now_minutes=1000) as page:
                self.assertEqual(shown(page), NOTHING)
                set_state(page, {"id": 5, "now": "Offline task", "stop_at": "17:30"})
                self.assertEqual(shown(page), task("Offline task", "· 50m left"))
                page.click("#done-btn")
                self.assertEqual(page.evaluate("__errors"), [])


class DoneButton(unittest.TestCase):
    def test_a_click_on_the_check_mark_calls_pill_done_without_arguments(self):
        with open_pill() as page:
            set_state(page, {"id": 5, "now": "Finish", "stop_at": None})
            self.assertEqual(page.evaluate("document.elementFromPoint(275, 24).id"), "done-btn")
            page.click("#done-btn svg")
            page.wait_for("__bridge.log.length === 3")
            self.assertEqual(
                page.evaluate("__bridge.log[2]"), {"op": "invoke", "command": "pill-done", "args": "(none)"}
            )

    def test_a_hidden_button_does_nothing(self):
        with open_pill() as page:
            page.evaluate("document.getElementById('done-btn').click(), null")
            set_state(page, {"id": 5, "now": "Finish", "stop_at": None})
            set_state(page, None)
            page.evaluate("document.getElementById('done-btn').click(), null")
            page.settle()
            self.assertEqual([entry["op"] for entry in page.evaluate("__bridge.log")], ["invoke", "listen"])

    def test_a_refused_done_keeps_the_pill_as_it_was(self):
        with open_pill("window.__refuseDone = true;" + STUB_BRIDGE) as page:
            set_state(page, {"id": 5, "now": "Finish", "stop_at": None})
            page.click("#done-btn")
            page.wait_for("__errors.length > 0")
            self.assertEqual(shown(page), task("Finish"))

    def test_everything_but_the_button_drags_the_window(self):
        with open_pill() as page:
            carriers = page.evaluate(
                "[...document.querySelectorAll('[data-korvenwyld-drag-region]')]"
                ".map((e) => e.id || e.className)"
            )
            self.assertEqual(carriers, ["pill", "content", "task-text", "stop-text"])


class Look(unittest.TestCase):
    def test_fills_300_by_48_without_scrolling_even_with_a_long_title(self):
        long_title = "Draft the onboarding checklist for the new support engineers"
        self.assertEqual(len(long_title), 60)
        with open_pill(now_minutes=0) as page:
            set_state(page, {"id": 5, "now": long_title, "stop_at": "17:30"})
            layout = page.evaluate(
                """(() => {
                  const box = (id) => {
                    const r = document.getElementById(id).getBoundingClientRect();
                    return [r.left, r.top, r.right, r.bottom];
                  };
                  const root = document.scrollingElement;
                  const task = document.getElementById("task-text");
                  return {
                    viewport: [innerWidth, innerHeight],
                    scroll: [root.scrollWidth, root.scrollHeight],
                    pill: box("pill"),
                    button: box("done-btn"),
                    title: box("task-text"),
                    stop: box("stop-text"),
                    titleCut: task.scrollWidth > task.clientWidth,
                    font: getComputedStyle(document.body).fontSize,
                    select: getComputedStyle(document.body).webkitUserSelect,
                  };
                })()"""
            )
            self.assertEqual(layout["viewport"], [300, 48])
            self.assertEqual(layout["scroll"], [300, 48])
            self.assertEqual(layout["pill"], [0, 0, 300, 48])
            self.assertEqual(layout["button"], [261, 10, 289, 38])
            self.assertEqual(layout["title"][0], 15)
            self.assertLessEqual(layout["stop"][2] + 10, layout["button"][0], "the time left is cut")
            self.assertTrue(layout["titleCut"])
            self.assertEqual(layout["font"], "13.5px")
            self.assertEqual(layout["select"], "none")
            self.assertEqual(shown(page), task(long_title, "· 17h 30m left"))
            page.snapshot(page_runner.artifact_path("pill-long-title.png"))

    def test_colour_schemes(self):
        light = ["rgb(251, 251, 253)", "rgb(226, 232, 240)", "rgb(15, 23, 42)", "rgb(100, 116, 139)"]
        dark = ["rgb(18, 18, 28)", "rgb(38, 38, 56)", "rgb(241, 245, 249)", "rgb(148, 163, 184)"]
        # The colour scheme also decides the window's own background behind the rounded corners.
        colours = """(() => {
          const pill = getComputedStyle(document.getElementById("pill"));
          return [getComputedStyle(document.documentElement).colorScheme,
                  pill.backgroundColor, pill.borderTopColor,
                  getComputedStyle(document.getElementById("task-text")).color,
                  getComputedStyle(document.getElementById("stop-text")).color];
        })()"""
        cases = [
            (False, None, ["light dark"] + light),
            (True, None, ["dark"] + dark),
            (True, "light", ["light"] + light),
            (False, "dark", ["dark"] + dark),
        ]
        for system_dark, theme, expected in cases:
            with self.subTest(system_dark=system_dark, theme=theme):
                with open_pill(now_minutes=1000, prefer_dark=system_dark) as page:
                    if theme:
                        page.evaluate(f"document.documentElement.dataset.theme = '{theme}', null")
                    set_state(page, {"id": 5, "now": "Write the quarterly report", "stop_at": "17:30"})
                    self.assertEqual(page.evaluate(colours), expected)
                    button = page.evaluate(
                        "[getComputedStyle(document.getElementById('done-btn')).backgroundColor,"
                        " getComputedStyle(document.getElementById('done-btn')).color]"
                    )
                    self.assertEqual(button, ["rgb(91, 91, 214)", "rgb(255, 255, 255)"])
                    if theme:
                        page.snapshot(page_runner.artifact_path(f"pill-{theme}.png"))

    def test_the_button_fill_changes_at_once_when_the_system_asks_for_less_motion(self):
        for reduce_motion, expected in [(False, "0.15s"), (True, "0s")]:
            with self.subTest(reduce_motion=reduce_motion), open_pill(reduce_motion=reduce_motion) as page:
                self.assertEqual(
                    page.evaluate("getComputedStyle(document.getElementById('done-btn')).transitionDuration"),
                    expected,
                )

    def test_document_and_check_mark(self):
        with open_pill() as page:
            self.assertEqual(page.evaluate("document.title"), "Korvenwyld — Now")
            self.assertEqual(page.evaluate("document.documentElement.lang"), "en")
            mark = page.evaluate(
                """(() => {
                  const svg = document.querySelector("#done-btn svg");
                  return [svg.getAttribute("viewBox"), svg.getAttribute("aria-hidden"),
                          svg.querySelector("polyline").getAttribute("points"),
                          getComputedStyle(svg).width, getComputedStyle(svg).strokeWidth];
                })()"""
            )
            self.assertEqual(mark, ["0 0 24 24", "true", "20 6 9 17 4 12", "15px", "2.25px"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
