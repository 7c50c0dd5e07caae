# Prints the rows of every list (table) of the process given, as screen readers see them.
import sys, pyatspi
pid = int(sys.argv[1])
desktop = pyatspi.Registry.getDesktop(0)
def walk(a, depth):
    if depth > 25: return
    for c in a:
        if c is None: continue
        role = c.getRoleName()
        if role in ('tree table', 'table'):
            print('TABLE', c.childCount)
            for cell in c:
                if cell is None: continue
                states = cell.getState()
                print('CELL', cell.getRoleName(), repr(cell.name), 'checked' if states.contains(pyatspi.STATE_CHECKED) else '')
            continue
        walk(c, depth + 1)
for app in desktop:
    if app is None: continue
    try:
        if app.get_process_id() != pid: continue
    except Exception:
        continue
    print('APP', app.name)
    walk(app, 0)
