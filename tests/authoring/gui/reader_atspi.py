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
#   spoken      every control not hidden by the program, as a reader speaks
#               it (its labels, else its name): "SAYS <role> '<text>' shown|
#               hidden", shown when nothing around it cuts it off the screen
#   first-tab   waits for the window to hold the keyboard with no control
#               focused ("START nothing", else "START <stop>"), presses Tab:
#               "FIRST <stop>"
#   press:NAME  focuses the button NAME and presses Space: "STOP <stop>" for
#               where the focus goes
#   tabs:N, backtabs:N   Tab or Shift+Tab N times: "STOP <stop>" each, where
#               <stop> is "<role> '<spoken>' shown|hidden"; "STUCK" when the
#               focus stays
#   dialog:TEXT waits for a modal window: "DIALOG '<title>'", "FIELD <stop>" for
#               its focused control; types TEXT and Enter: "DIALOG CLOSED"
#   click:NAME  presses the button NAME (its action) once it is there and may be
#               pressed: "CLICKED '<name>'" or "NO BUTTON '<name>'"
#   ok:TEXT     presses the OK button of the modal box titled or saying TEXT:
#               "OK '<text>'", "NO BOX '<text>'" or "NO OK '<text>'". The
#               program's list of windows is read once and kept: the box must
#               be on the screen when the script starts
#   space       presses Space: "CHECKED <role> '<name>' focused|unfocused" for
#               each object that becomes checked
#   report:N    prints "READY", waits for the focus to go into a page (its
#               engine's objects): "FOCUS <said>", where <said> is "<role>
#               '<text or name>' sensitive|insensitive", "HOLDS focused|unfocused"
#               for its state half a second later; "DOCUMENT <role>" for
#               the document around it and "READS '<text>'" for the first
#               lines of its text; presses Down N times, each caret move:
#               "LINE '<line at the caret>'"; then Tab ("STOP <stop>") and
#               Shift+Tab: "BACK <said>" for every object that gets the focus
#               on the way back
#   editor      from the button 清空页面, Shift+Tab into the question editor:
#               "HEARD <role> '<name>' sensitive|dimmed" for each object
#               reported focused on the way in ("UNHEARD ..." for the object
#               Orca last followed a caret in, whose focus it passes over),
#               then "FIELD <role> '<name>' editable|fixed"; types " word" at
#               its end, then Ctrl+Z, Ctrl+Y, each followed by "TEXT '<text>'";
#               Tab out ("STOP <stop>", "TEXT ..."), Shift+Tab back in
#               ("HEARD ...", "FIELD ..."), Shift+Tab on ("STOP <stop>") and
#               Tab back in ("HEARD ...", "FIELD ...")
import sys, time
import gi
gi.require_version('Atspi', '2.0')
from gi.repository import Atspi, GLib

pid = int(sys.argv[1])
ctx = GLib.MainContext.default()
TAB, RIGHT, ESCAPE, SPACE, RETURN, END, DOWN = 0xff09, 0xff53, 0xff1b, 0x20, 0xff0d, 0xff57, 0xff54
SHIFT, CONTROL = 1 << int(Atspi.ModifierType.SHIFT), 1 << int(Atspi.ModifierType.CONTROL)
CONTROLS = (Atspi.Role.PUSH_BUTTON, Atspi.Role.RADIO_BUTTON, Atspi.Role.CHECK_BOX, Atspi.Role.TEXT,
            Atspi.Role.ENTRY, Atspi.Role.COMBO_BOX, Atspi.Role.TABLE, Atspi.Role.TOGGLE_BUTTON)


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


def ours(a):
    # A web page's objects come from the engine's own process, inside ours.
    for _ in range(40):
        if a is None:
            return False
        if a.get_process_id() == pid:
            return True
        a = a.get_parent()
    return False


def heard(a):
    # What a reader makes of a newly focused object as it hears of it: its
    # role and name, and dimmed when it is not sensitive.
    return '%s %r %s' % (a.get_role_name(), a.get_name(),
                         'sensitive' if has(a, Atspi.StateType.SENSITIVE) else 'dimmed')


class Focus:
    def __init__(self):
        self.now = None
        self.seen = []  # every object that got the focus, in order
        self.heard = []  # what a reader heard of each, as it heard it
        self.listener = Atspi.EventListener.new(self.on_event)
        self.listener.register('object:state-changed:focused')

    def on_event(self, e):
        try:
            if e.detail1 == 1 and ours(e.source):
                self.now = e.source
                self.seen.append(e.source)
                self.heard.append(heard(e.source))
        except GLib.Error:
            pass

    def wait_change(self, before, seconds=3):
        end = time.time() + seconds
        while time.time() < end and (self.now is None or self.now == before):
            ctx.iteration(False)
            time.sleep(0.005)
        return self.now


LAST_KEY = [None]  # the last key pressed here


def press(keysym, modifiers=0):
    LAST_KEY[0] = keysym
    # The modifiers are held (locked) around the key.
    if modifiers:
        Atspi.generate_keyboard_event(modifiers, None, Atspi.KeySynthType.LOCKMODIFIERS)
    Atspi.generate_keyboard_event(keysym, None, Atspi.KeySynthType.SYM)
    if modifiers:
        Atspi.generate_keyboard_event(modifiers, None, Atspi.KeySynthType.UNLOCKMODIFIERS)


def wait_for(ready, seconds):
    end = time.time() + seconds
    while not ready() and time.time() < end:
        pump(0.02)
    return ready()


def spoken(a):
    # A reader says the labels a control is labelled by in place of its name.
    labels = []
    for r in a.get_relation_set():
        if r.get_relation_type() == Atspi.RelationType.LABELLED_BY:
            labels += [r.get_target(i).get_name() for i in range(r.get_n_targets())]
    return ' '.join(labels) if labels else a.get_name()


def on_screen(a):
    # Showing, and inside everything around it that has a place of its own
    # (a panel scrolled inside another cuts off what lies beyond it).
    if not has(a, Atspi.StateType.SHOWING):
        return False
    r = Atspi.Component.get_extents(a, Atspi.CoordType.SCREEN)
    up = a.get_parent()
    while up is not None and up.get_role() != Atspi.Role.APPLICATION:
        e = Atspi.Component.get_extents(up, Atspi.CoordType.SCREEN)
        if e.width > 0 and e.height > 0 and not (
                e.x <= r.x and e.y <= r.y and r.x + r.width <= e.x + e.width and r.y + r.height <= e.y + e.height):
            return False
        up = up.get_parent()
    return True


def stop(a):
    # The sheet scrolls to a control as it gets the focus: give it time.
    shown = wait_for(lambda: on_screen(a), 3)
    return '%s %r %s' % (a.get_role_name(), spoken(a), 'shown' if shown else 'hidden')


def focused_in(root):
    for a, _ in walk(root):
        if a.get_role() in CONTROLS + (Atspi.Role.FILLER, Atspi.Role.SCROLL_PANE) and has(a, Atspi.StateType.FOCUSED):
            return a
    return None


def controls(root, role=None, name=None):
    return [a for a, _ in walk(root) if a.get_role() in CONTROLS and (role is None or a.get_role() == role)
            and (name is None or a.get_name() == name)]


def prime(focus, target, other):
    # Focus events reach the listener only once the program knows of it:
    # move the focus away and back until the move is seen.
    end = time.time() + 10
    while time.time() < end and focus.now != target:
        Atspi.Component.grab_focus(other)
        focus.wait_change(focus.now, 0.3)
        Atspi.Component.grab_focus(target)
        focus.wait_change(focus.now, 0.3)
    return focus.now == target


def step(focus, keysym, modifiers=0, seconds=3):
    before = focus.now
    press(keysym, modifiers)
    now = focus.wait_change(before, seconds)
    return now if now != before else None


def text_of(a):
    return Atspi.Text.get_text(a, 0, Atspi.Text.get_character_count(a))


def first_tab(root):
    frame = root.get_child_at_index(0)
    wait_for(lambda: has(frame, Atspi.StateType.ACTIVE), 10)
    now = focused_in(root)
    print('START', stop(now) if now else 'nothing')
    press(TAB)
    wait_for(lambda: focused_in(root) not in (None, now), 5)
    now = focused_in(root)
    print('FIRST', stop(now) if now else 'nothing')


def press_button(root, focus, name):
    buttons = controls(root, Atspi.Role.PUSH_BUTTON)
    target = [b for b in buttons if b.get_name() == name and has(b, Atspi.StateType.SHOWING)]
    others = [b for b in buttons if b.get_name() != name and has(b, Atspi.StateType.SENSITIVE)
              and has(b, Atspi.StateType.SHOWING)]
    if not target or not others or not prime(focus, target[0], others[0]):
        print('NO BUTTON', name)
        return
    now = step(focus, SPACE, seconds=20)
    print('STOP', stop(now) if now else 'nothing')


def tabs(focus, presses, modifiers):
    for _ in range(presses):
        now = step(focus, TAB, modifiers)
        if now is None:
            print('STUCK')
            return
        print('STOP', stop(now))
        sys.stdout.flush()


def dialog(root, typed):
    found = []
    def shown():
        found[:] = [w for w in (root.get_child_at_index(i) for i in range(root.get_child_count()))
                    if w is not None and has(w, Atspi.StateType.SHOWING) and has(w, Atspi.StateType.MODAL)]
        return found
    if not wait_for(shown, 30):
        print('NO DIALOG')
        return
    box = found[0]
    print('DIALOG', repr(box.get_name()))
    wait_for(lambda: focused_in(box) is not None, 5)
    field = focused_in(box)
    print('FIELD', stop(field) if field else 'nothing')
    sys.stdout.flush()
    Atspi.generate_keyboard_event(0, typed, Atspi.KeySynthType.STRING)
    if field is not None:
        wait_for(lambda: text_of(field) == typed, 5)
    press(RETURN)
    print('DIALOG', 'CLOSED' if wait_for(lambda: not has(box, Atspi.StateType.SHOWING), 10) else 'OPEN')


def field(a):
    return '%s %r %s' % (a.get_role_name(), a.get_name(), 'editable' if has(a, Atspi.StateType.EDITABLE) else 'fixed')


def editor(root, focus):
    clear = controls(root, Atspi.Role.PUSH_BUTTON, '清空页面')
    other = controls(root, Atspi.Role.PUSH_BUTTON, '插入新题')
    if not clear or not other or not prime(focus, clear[0], other[0]):
        print('NO START')
        return
    # Orca follows the caret from object to object, except when it moves on a
    # Tab, and passes over the focus of the object it followed last.
    followed = [None]
    def on_caret(e):
        if LAST_KEY[0] != TAB:
            followed[0] = e.source
    caret = Atspi.EventListener.new(on_caret)
    caret.register('object:text-caret-moved')
    # The page's own focus comes from the page's process, after the window's.
    # Each object a reader hears of on the way in is printed.
    def into(modifiers):
        before = focus.now
        seen = len(focus.seen)
        focus.heard = []
        press(TAB, modifiers)
        wait_for(lambda: focus.now != before and focus.now.get_role() == Atspi.Role.ENTRY, 5)
        # A late repeat of the news of the control left is not on the way.
        for a, h in zip(focus.seen[seen:], focus.heard):
            if a != before:
                print('UNHEARD' if a == followed[0] else 'HEARD', h)
        return focus.now if focus.now != before else None
    box = into(SHIFT)
    if box is None or box.get_role() != Atspi.Role.ENTRY:
        print('FIELD', field(box) if box else 'nothing')
        return
    print('FIELD', field(box))
    def text_after(keysym, modifiers=0, typed=None):
        before = text_of(box)
        if typed:
            LAST_KEY[0] = None
            Atspi.generate_keyboard_event(0, typed, Atspi.KeySynthType.STRING)
            wait_for(lambda: typed in text_of(box), 5)
        else:
            press(keysym, modifiers)
            wait_for(lambda: text_of(box) != before, 5)
        print('TEXT', repr(text_of(box)))
        sys.stdout.flush()
    press(END, CONTROL)
    text_after(0, typed=' word')
    text_after(ord('z'), CONTROL)
    text_after(ord('y'), CONTROL)
    now = step(focus, TAB)
    print('STOP', stop(now) if now else 'nothing')
    print('TEXT', repr(text_of(box)))
    again = into(SHIFT)
    print('FIELD', field(again) if again else 'nothing')
    now = step(focus, TAB, SHIFT)
    print('STOP', stop(now) if now else 'nothing')
    again = into(0)
    print('FIELD', field(again) if again else 'nothing')
    caret.deregister('object:text-caret-moved')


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
    prime(focus, texts['查询内容'], texts['每页条数'])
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


def said(a):
    a.clear_cache()  # the states as they are now, not as an event left them
    try:
        text = text_of(a)
    except Exception:  # no text
        text = ''
    return '%s %r %s' % (a.get_role_name(), text or a.get_name(),
                         'sensitive' if has(a, Atspi.StateType.SENSITIVE) else 'insensitive')


def in_page(a):
    # The page's objects come from the engine's own process.
    try:
        return a is not None and a.get_process_id() != pid
    except GLib.Error:
        return False


def space():
    checked = []
    def on_checked(e):
        if e.detail1 == 1 and ours(e.source):
            checked.append(e.source)
    listener = Atspi.EventListener.new(on_checked)
    listener.register('object:state-changed:checked')
    press(SPACE)
    wait_for(lambda: checked, 3)
    pump(0.3)
    for a in checked:
        print('CHECKED', a.get_role_name(), repr(a.get_name()),
              'focused' if has(a, Atspi.StateType.FOCUSED) else 'unfocused')
    if not checked:
        print('CHECKED nothing')
    listener.deregister('object:state-changed:checked')


def report(focus, downs):
    moves = []
    def on_caret(e):
        moves.append((e.source, e.detail1))
    listener = Atspi.EventListener.new(on_caret)
    listener.register('object:text-caret-moved')
    print('READY')
    sys.stdout.flush()
    if not wait_for(lambda: in_page(focus.now), 60):
        print('FOCUS', said(focus.now) if focus.now else 'nothing')
        return
    print('FOCUS', said(focus.now))
    # A reader acts on that news only if the object still holds the focus
    # when it comes to it, a moment later.
    first = focus.now
    pump(0.5)
    first.clear_cache()
    print('HOLDS', 'focused' if has(first, Atspi.StateType.FOCUSED) else 'unfocused')
    # What a reader reads on from there: the document's text, line by line.
    doc = focus.now
    while doc is not None and doc.get_role() != Atspi.Role.DOCUMENT_WEB:
        doc = doc.get_parent()
    print('DOCUMENT', doc.get_role_name() if doc is not None else 'none')
    if doc is not None:
        parts = (doc.get_child_at_index(i) for i in range(min(doc.get_child_count(), 3)))
        for part in parts:
            try:
                print('READS', repr(text_of(part).replace('\ufffc', '').strip()))
            except Exception:  # no text
                print('READS', repr(part.get_name()))
    for _ in range(downs):
        pump(0.3)
        del moves[:]
        press(DOWN)
        if not wait_for(lambda: moves, 3):
            print('LINE none')
            continue
        a, offset = moves[-1]
        line = Atspi.Text.get_string_at_offset(a, offset, Atspi.TextGranularity.LINE)
        print('LINE', repr(line.content.strip()))
    listener.deregister('object:text-caret-moved')
    now = step(focus, TAB)
    print('STOP', stop(now) if now else 'nothing')
    before = len(focus.seen)
    press(TAB, SHIFT)
    wait_for(lambda: in_page(focus.now), 5)
    pump(1)
    for a in focus.seen[before:]:
        print('BACK', said(a))


def click(root, name):
    def ready():
        for a in controls(root, Atspi.Role.PUSH_BUTTON, name):
            if has(a, Atspi.StateType.SENSITIVE) and has(a, Atspi.StateType.VISIBLE):
                return a
        return None
    b = None
    end = time.time() + 30
    while b is None and time.time() < end:
        try:
            b = ready()
        except GLib.Error:
            pass
        if b is None:
            pump(0.05)
    print('CLICKED' if b is not None and Atspi.Action.do_action(b, 0) else 'NO BUTTON', repr(name))


def gone(w):
    try:
        return not has(w, Atspi.StateType.SHOWING)
    except GLib.Error:
        return True


def ok(root, text):
    # GTK's message box reads as its kind ("Warning"), not its title: it is
    # found by its text.
    def box():
        for w in (root.get_child_at_index(i) for i in range(root.get_child_count())):
            if w is not None and has(w, Atspi.StateType.SHOWING) and has(w, Atspi.StateType.MODAL) and (
                    w.get_name() == text or any(a.get_role() == Atspi.Role.LABEL and a.get_name() == text
                                                for a, _ in walk(w))):
                return w
        return None
    w = None
    end = time.time() + 5
    while w is None and time.time() < end:
        w = box()
        if w is None:
            pump(0.05)
    if w is None:
        print('NO BOX', repr(text))
        return
    buttons = [a for a, _ in walk(w) if a.get_role() == Atspi.Role.PUSH_BUTTON and has(a, Atspi.StateType.SHOWING)]
    # The default button; the other one of these boxes is Cancel.
    default = [b for b in buttons if has(b, Atspi.StateType.IS_DEFAULT)]
    if not default or not Atspi.Action.do_action(default[0], 0):
        print('NO OK', repr(text))
        return
    wait_for(lambda: gone(w), 10)
    print('OK', repr(text))


root = app()
if root is None:
    print('NO APP')
    sys.exit(0)
print('APP', root.get_name())
focus = Focus()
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
    elif command == 'spoken':
        for a in controls(root):
            if has(a, Atspi.StateType.VISIBLE):
                print('SAYS', a.get_role_name(), repr(spoken(a)), 'shown' if on_screen(a) else 'hidden')
    elif command == 'first-tab':
        first_tab(root)
    elif command.startswith('press:'):
        press_button(root, focus, command[6:])
    elif command.startswith('tabs:'):
        tabs(focus, int(command[5:]), 0)
    elif command.startswith('backtabs:'):
        tabs(focus, int(command[9:]), SHIFT)
    elif command.startswith('dialog:'):
        dialog(root, command[7:])
    elif command == 'editor':
        editor(root, focus)
    elif command == 'space':
        space()
    elif command.startswith('report:'):
        report(focus, int(command[7:]))
    elif command.startswith('click:'):
        click(root, command[6:])
    elif command.startswith('ok:'):
        ok(root, command[3:])
    sys.stdout.flush()
