/* veldrv's code that runs only on a request of its own kind: a line's
   target kept in the table, tcp and telnet lines, serial lines' locks and
   settings, the key names of scripts, and the client calls it links but
   never makes. Laid out after the rest of the code, so a driver whose pty
   lines wait keeps none of its pages (the kernel maps a program's code in
   blocks around each page it runs). Only the place of the code changes. */
SECTIONS
{
  .text.rare :
  {
    *libveldrv_core.a:keep.cpp.o(.text)
    *libveldrv_core.a:conf_edit.cpp.o(.text)
    *libveldrv_core.a:line_net.cpp.o(.text)
    *libveldrv_core.a:telnet.cpp.o(.text)
    *libveldrv_core.a:serial_lock.cpp.o(.text)
    *libveldrv_core.a:send_keys.cpp.o(.text)
    *libvelor_target.a:serial_settings.cpp.o(.text)
    *libvelor_driver.a:driver_call.cpp.o(.text)
    *libvelor_driver.a:driver_lend.cpp.o(.text)
    *libvelor_base.a:sysfile_write.cpp.o(.text)
    *libvelor_base.a:textfile.cpp.o(.text)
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
