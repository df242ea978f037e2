# The recognition core's data in the program folder: the English model for the number, the
# division table, and a default scanner configuration (only when missing: sites edit it).
set(eng_model /usr/share/tesseract-ocr/5/tessdata/eng.traineddata)
if(EXISTS ${eng_model} AND NOT EXISTS ${PROGRAM_DIR}/tessdata/eng.traineddata)
  file(COPY ${eng_model} DESTINATION ${PROGRAM_DIR}/tessdata)
endif()
set(regions ${BINARY_DIR}/deps/china-area-data.json)
if(EXISTS ${regions})
  file(COPY_FILE ${regions} ${PROGRAM_DIR}/regions.json ONLY_IF_DIFFERENT)
endif()
if(NOT EXISTS ${PROGRAM_DIR}/idcard.ini)
  file(COPY_FILE ${SOURCE_DIR}/plugins/idcard/idcard.ini ${PROGRAM_DIR}/idcard.ini)
endif()
# The second line recogniser's network files, one per input width, and its character list.
set(line_models ${BINARY_DIR}/deps/ppocr)
if(EXISTS ${line_models}/keys.txt)
  file(COPY ${line_models}/ DESTINATION ${PROGRAM_DIR}/ppocr)
endif()
