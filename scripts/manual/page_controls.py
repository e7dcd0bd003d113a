"""The editor page's controls, read from its HTML (ui/page/index.html).

Every element carrying a data-param attribute is a control of that
parameter; its label is what the page shows next to it: the dial's label,
the bar's label, the switch's name (FREQ, AMP, CYCLE) for the switch and for
the menus and bars of its row, or the section title (LOCK POINT). The
carrier mode buttons and the character mode boxes carry no data-param: the
page's script (controls.js) sends their index as `carrier_mode` and
`char_mode`, which is checked here against the script's text.

controls(html_text, script_text) returns a list of dicts, in page order:
  area     where on the page (section title, "top row" or "bottom row")
  label    the label shown
  kind     dial, bar, switch, menu, buttons
  param    the parameter id
  choices  the menu's or buttons' entries (empty for others)
"""

from html.parser import HTMLParser

# Groups of buttons the script maps to a parameter, by the class of the
# element holding the button's name.
BUTTON_GROUPS = {"mode-button": "carrier_mode", "char-name": "char_mode"}


class _Page(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack = []          # (tag, classes, attributes) of open elements
        self.text_for = None     # the role the next text belongs to
        self.section = "top row"
        self.row = None          # the switch's name in a control row
        self.bar_label = None
        self.controls = []
        self.pending = None      # a control waiting for its label text
        self.in_dropdown = None
        self.groups = {}

    def classes(self):
        return [c for _, cls, _ in self.stack for c in cls]

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        cls = (a.get("class") or "").split()
        if tag not in ("input", "img", "br", "meta", "link"):
            self.stack.append((tag, cls, a))
        if "section-title" in cls:
            self.text_for = "section"
        elif "control-row" in cls:
            self.row = None
        elif "bar-row" in cls:
            self.row = None
            self.bar_label = None
        elif "dial-row" in cls:
            self.row = None
            if self.section != "top row":
                self.section = "bottom row"
        elif "bar-label" in cls:
            self.text_for = "bar-label"
        elif "dial-label" in cls:
            self.text_for = "dial-label"
        elif "toggle-target" in cls:
            self.text_for = "toggle-target"
        elif "dropdown-option" in cls and self.in_dropdown is not None:
            self.text_for = "option"
        for name in BUTTON_GROUPS:
            if name in cls:
                self.text_for = "group:" + name
        param = a.get("data-param")
        if param is None:
            return
        control = {"area": self.section, "label": None, "kind": None, "param": param, "choices": []}
        if "dial-unit" in cls:
            control["kind"] = "dial"
            self.pending = control
        elif "toggle" in cls:
            control["kind"] = "switch"
            self.pending = control
        elif "dropdown" in cls:
            control["kind"] = "menu"
            control["label"] = (self.row or self.section) + " menu"
            self.in_dropdown = control
        elif "bar" in cls:
            control["kind"] = "bar"
            if self.bar_label is not None:
                control["label"] = self.bar_label
                self.bar_label = None
            elif self.row is not None:
                control["label"] = self.row + " bar"
            else:
                control["label"] = self.section
        else:
            raise ValueError("a data-param element of an unknown kind: %s" % param)
        self.controls.append(control)

    def handle_endtag(self, tag):
        while self.stack:
            t, cls, _ = self.stack.pop()
            if "dropdown" in cls:
                self.in_dropdown = None
            if t == tag:
                break

    def handle_data(self, data):
        text = " ".join(data.split())
        if not text or self.text_for is None:
            return
        role, self.text_for = self.text_for, None
        if role == "section":
            self.section = text
            self.row = None
        elif role == "bar-label":
            self.bar_label = text
        elif role in ("dial-label", "toggle-target"):
            if role == "toggle-target":
                self.row = text
            if self.pending is not None:
                self.pending["label"] = text
                self.pending = None
        elif role == "option":
            self.in_dropdown["choices"].append(text)
        elif role.startswith("group:"):
            name = role[len("group:"):]
            if name not in self.groups:
                self.groups[name] = {"area": self.section, "label": None, "kind": "buttons",
                                     "param": BUTTON_GROUPS[name], "choices": []}
                self.controls.append(self.groups[name])
            self.groups[name]["choices"].append(text)


def controls(html_text, script_text):
    page = _Page()
    page.feed(html_text)
    page.close()
    for control in page.controls:
        if control["kind"] == "buttons":
            control["label"] = " / ".join(control["choices"])
            if "sendChoice('%s'" % control["param"] not in script_text:
                raise ValueError("the page's script sends no '%s' for the %s buttons"
                                 % (control["param"], control["label"]))
        if not control["label"]:
            raise ValueError("no label found for the control of '%s'" % control["param"])
    return page.controls


def element_text(html_text, element_id):
    """The text of the element with id `element_id` (no markup inside)."""
    import re
    match = re.search(r'id="%s"[^>]*>([^<]*)<' % re.escape(element_id), html_text)
    if match is None:
        raise ValueError("the page has no element '%s'" % element_id)
    import html
    return html.unescape(match.group(1)).strip()


def class_text(html_text, class_name):
    """The text of the first element of class `class_name`."""
    import re
    match = re.search(r'class="%s"[^>]*>([^<]*)<' % re.escape(class_name), html_text)
    if match is None:
        raise ValueError("the page has no element of class '%s'" % class_name)
    import html
    return html.unescape(match.group(1)).strip()
