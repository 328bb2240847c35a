# SPDX-License-Identifier: MIT
# Package configuration of libtarvio: the imported target libtarvio::tarvio
# carries the library and its header directory. The library needs nothing
# further from its clients.
include("${CMAKE_CURRENT_LIST_DIR}/libtarvioTargets.cmake")
