/* velterm's code that runs only when the user asks for it or while a
   transfer runs: captures, cuts, menus and dialogs, the help viewer, the
   scrollback view and its search, programs started for the host and their
   messages, ZMODEM, received files. Laid out after the rest of the code,
   so a terminal that shows its lines and waits keeps none of its pages
   (the kernel maps a program's code in blocks around each page it runs).
   Only the place of the code changes. */
SECTIONS
{
  .text.rare :
  {
    *libvelterm_core.a:capture.cpp.o(.text)
    *libvelterm_core.a:capture_grid.cpp.o(.text)
    *libvelterm_core.a:confirm.cpp.o(.text)
    *libvelterm_core.a:cut_grid.cpp.o(.text)
    *libvelterm_core.a:field_edit.cpp.o(.text)
    *libvelterm_core.a:history_search.cpp.o(.text)
    *libvelterm_core.a:host_command.cpp.o(.text)
    *libvelterm_core.a:line_menu.cpp.o(.text)
    *libvelterm_core.a:scrollback.cpp.o(.text)
    *libvelterm_core.a:sibling_window.cpp.o(.text)
    *libvelterm_core.a:spawn.cpp.o(.text)
    *libvelterm_core.a:tool_messages.cpp.o(.text)
    *libvelterm_core.a:zmodem_run.cpp.o(.text)
    *libvelor_console.a:clipboard.cpp.o(.text)
    *libvelor_console.a:handback.cpp.o(.text)
    *libvelor_console.a:help.cpp.o(.text)
    *libvelor_console.a:menu.cpp.o(.text)
    *libvelor_link.a:*(.text)
    /* Of the C++ runtime built in: what only a thrown exception or a
       failure runs (the unwinder, the demangler of terminate's message,
       the exception classes and their old-form strings). */
    *libstdc++.a:cp-demangle.o(.text .text.*)
    *libstdc++.a:cow-string-inst.o(.text .text.*)
    *libstdc++.a:cow-stdexcept.o(.text .text.*)
    *libstdc++.a:stdexcept.o(.text .text.*)
    *libstdc++.a:functexcept.o(.text .text.*)
    *libstdc++.a:eh_*.o(.text .text.*)
    *libstdc++.a:vterminate.o(.text .text.*)
    *libgcc_eh.a:unwind-dw2.o(.text .text.*)
  }
}
INSERT AFTER .text;
