# An app's sessions on a field book's link and their judge: a library of the
# parser's tests that the benchmark of long runs links too, whichever of
# them is built.
if(NOT TARGET rxfieldbook_sessions)
  add_library(rxfieldbook_sessions STATIC ${CMAKE_CURRENT_LIST_DIR}/fieldbook_sessions.cpp
                                          ${CMAKE_CURRENT_LIST_DIR}/fieldbook_truth.cpp
                                          ${CMAKE_CURRENT_LIST_DIR}/fieldbook_oracle.cpp)
  target_include_directories(rxfieldbook_sessions PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(rxfieldbook_sessions PUBLIC iobase PRIVATE devutil rxtestkit rxbinlog)
endif()
