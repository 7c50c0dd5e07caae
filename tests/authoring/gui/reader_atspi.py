# Reads and drives the process given as a screen reader does, through the
# accessibility bus (AT-SPI), and prints what it finds, one fact a line.
#   reader_atspi.py PID COMMAND...
#   rows        every row of the list: "ROW <i> ticked|unticked <number>", and
#               "HEADER '<name>'" for each column header
#   texts       every text box on show: "TEXT '<name>'"
#   tools       every button inside a tool bar: "TOOL '<name>'"
#   status      every text of the status bar: "STATUS '<text>'"
#   walk:N      focus the search box, then press Tab up to N times:
#               "STOP <role> '<name>' <bar>" per focus, bar the tool bar's
#               index (0, 1) or -; at the first stop in a tool bar, Right is
#               pressed up to N times, each move printed as "MOVE ...", and
#               then Tab once more: "STOP ..."
#   menu        waits for a popup menu: "MENU <x> <y> '<first item>'" then
#               closes it with Escape: "MENU CLOSED"
import sys, time
import gi
gi.require_version('Atspi', '2.0')
from gi.repository import Atspi, GLib

pid = int(sys.argv[1])
ctx = GLib.MainContext.default()
TAB, RIGHT, ESCAPE = 0xff09, 0xff53, 0xff1b


def app():
    end = time.time() + 20
    while time.time() < end:
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            a = desktop.get_child_at_index(i)
            try:
                if a is not None and a.get_process_id() == pid:
                    return a
            except GLib.Error:
                pass
        pump(0.2)
    return None


def pump(seconds):
    end = time.time() + seconds
    while time.time() < end:
        ctx.iteration(False)
        time.sleep(0.005)


def walk(a, depth=0):
    yield a, depth
    if depth > 30 or a.get_role() in (Atspi.Role.MENU, Atspi.Role.TABLE):
        return
    for i in range(a.get_child_count()):
        c = a.get_child_at_index(i)
        if c is not None:
            yield from walk(c, depth + 1)


def find(root, role):
    return [a for a, _ in walk(root) if a.get_role() == role]


def has(a, state):
    return a.get_state_set().contains(state)


def toolbar_of(a, bars):
    while a is not None:
        for i, b in enumerate(bars):
            if a == b:
                return str(i)
        a = a.get_parent()
    return '-'


def rows(root):
    for t in find(root, Atspi.Role.TABLE):
        for c in range(t.get_n_columns()):
            h = t.get_column_header(c)
            print('HEADER', repr(h.get_name() if h else None))
        for r in range(t.get_n_rows()):
            tick = t.get_accessible_at(r, 0)
            number = t.get_accessible_at(r, 1)
            print('ROW', r, 'ticked' if has(tick, Atspi.StateType.CHECKED) else 'unticked', number.get_name())


class Focus:
    def __init__(self):
        self.now = None
        self.listener = Atspi.EventListener.new(self.on_event)
        self.listener.register('object:state-changed:focused')

    def on_event(self, e):
        try:
            if e.detail1 == 1 and e.source.get_process_id() == pid:
                self.now = e.source
        except GLib.Error:
            pass

    def wait_change(self, before, seconds=3):
        end = time.time() + seconds
        while time.time() < end and (self.now is None or self.now == before):
            ctx.iteration(False)
            time.sleep(0.005)
        return self.now


def press(keysym):
    Atspi.generate_keyboard_event(keysym, None, Atspi.KeySynthType.SYM)


def describe(a, bars):
    # A combo box takes the focus with the button inside it; a reader names the box.
    if a.get_role() == Atspi.Role.TOGGLE_BUTTON:
        up = a
        for _ in range(3):
            up = up.get_parent() if up is not None else None
            if up is not None and up.get_role() == Atspi.Role.COMBO_BOX:
                a = up
                break
    return '%s %r %s' % (a.get_role_name(), a.get_name(), toolbar_of(a, bars))


def tab_walk(root, presses):
    bars = find(root, Atspi.Role.TOOL_BAR)
    texts = dict((t.get_name(), t) for t in find(root, Atspi.Role.TEXT))
    if '查询内容' not in texts or '每页条数' not in texts:
        print('NO START')
        return
    focus = Focus()
    # Focus events reach this listener only once the program knows of it:
    # move the focus away and back until the move is seen.
    end = time.time() + 10
    while time.time() < end and focus.now != texts['查询内容']:
        Atspi.Component.grab_focus(texts['每页条数'])
        focus.wait_change(focus.now, 0.3)
        Atspi.Component.grab_focus(texts['查询内容'])
        focus.wait_change(focus.now, 0.3)
    print('START', describe(focus.now, bars) if focus.now else None)
    for _ in range(presses):
        before = focus.now
        press(TAB)
        now = focus.wait_change(before)
        if now == before:
            print('STUCK')
            return
        print('STOP', describe(now, bars))
        if toolbar_of(now, bars) != '-':
            break
    for _ in range(presses):
        before = focus.now
        press(RIGHT)
        now = focus.wait_change(before, 1.5)
        if now == before:
            break
        print('MOVE', describe(now, bars))
    before = focus.now
    press(TAB)
    print('STOP', describe(focus.wait_change(before), bars))


def menu(root):
    end = time.time() + 20
    while time.time() < end:
        for i in range(root.get_child_count()):
            w = root.get_child_at_index(i)
            for m, _ in walk(w):
                if m.get_role() == Atspi.Role.MENU and has(m, Atspi.StateType.SHOWING) and m.get_child_count() > 0:
                    p = Atspi.Component.get_position(m, Atspi.CoordType.SCREEN)
                    print('MENU', p.x, p.y, repr(m.get_child_at_index(0).get_name()))
                    sys.stdout.flush()
                    # A menu just shown may not hold the keyboard yet: the
                    # key is pressed again until the menu goes.
                    while time.time() < end and has(m, Atspi.StateType.SHOWING):
                        press(ESCAPE)
                        pump(0.3)
                    print('MENU', 'CLOSED' if not has(m, Atspi.StateType.SHOWING) else 'OPEN')
                    return
        pump(0.1)
    print('NO MENU')


root = app()
if root is None:
    print('NO APP')
    sys.exit(0)
print('APP', root.get_name())
for command in sys.argv[2:]:
    if command == 'rows':
        rows(root)
    elif command == 'texts':
        for t in find(root, Atspi.Role.TEXT):
            if has(t, Atspi.StateType.SHOWING):
                print('TEXT', repr(t.get_name()))
    elif command == 'tools':
        for b in find(root, Atspi.Role.TOOL_BAR):
            for a, _ in walk(b):
                if a.get_role() == Atspi.Role.PUSH_BUTTON:
                    print('TOOL', repr(a.get_name()))
    elif command == 'status':
        for s in find(root, Atspi.Role.STATUS_BAR):
            for a, _ in walk(s):
                if a.get_role() == Atspi.Role.LABEL:
                    print('STATUS', repr(a.get_name()))
    elif command.startswith('walk:'):
        tab_walk(root, int(command[5:]))
    elif command == 'menu':
        menu(root)
    sys.stdout.flush()
