// Placeholders for the list menu's bank transfer commands: whole-bank
// de-duplication and the import of an exam bank. The bank transfer code
// defines these two members itself; this file goes when it arrives.
#include "authoring/ui/editor_window.h"

namespace authoring::ui {

void EditorWindow::dedup_bank() {}
void EditorWindow::import_exam_bank() {}

}  // namespace authoring::ui
