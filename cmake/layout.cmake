# Creates the program folder's data folders and files when missing; never replaces data.
foreach(dir ID Inbox Inbox/open Db tessdata)
  file(MAKE_DIRECTORY ${PROGRAM_DIR}/${dir})
endforeach()

# Static files of the program are refreshed from the source tree.
file(COPY ${SOURCE_DIR}/src/res/help/ DESTINATION ${PROGRAM_DIR})

set(model ${BINARY_DIR}/deps/tessdata/chi_sim.traineddata)
if(EXISTS ${model})
  file(COPY ${model} DESTINATION ${PROGRAM_DIR}/tessdata)
endif()

# Further steps live beside this file: the database, the recognition core's data.
include(${CMAKE_CURRENT_LIST_DIR}/layout-db.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/layout-idcard.cmake)
