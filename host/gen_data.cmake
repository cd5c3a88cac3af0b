# Writes OUT, the header velhost carries its data in: the project's version
# and the source of the velterm terminal description (TI). Run as
#   cmake -DTI=data/velterm.ti -DVERSION=x.y.z -DOUT=host/velhost_data.h -P host/gen_data.cmake
# The build regenerates it into the build tree and a test checks that the
# copy kept in host/ (for building velhost where there is no CMake) agrees.
file(READ ${TI} ti)
set(delim "velterm_ti")
string(FIND "${ti}" ")${delim}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${TI} contains the raw string's closing delimiter")
endif()
file(WRITE ${OUT}.tmp
"// Generated from data/velterm.ti and the project's version by host/gen_data.cmake;
// refresh with: cmake --build build --target velhost_data_update
#pragma once

#define VELHOST_VERSION \"${VERSION}\"

// The source of the velterm terminal description, for tic.
static const char velhost_velterm_ti[] = R\"${delim}(${ti})${delim}\";
")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
