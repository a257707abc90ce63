# Run at build time (cmake -P): packs files into a zip, the same bytes wherever and whenever: the
# files in the order given (not the directory's), every entry dated by the release's time
# (SOURCE_DATE_EPOCH, else now) in UTC.
#   -D OUTPUT=file.zip -D DIRECTORY=dir -D FILES=a;b;c   (FILES relative to DIRECTORY)
string(TIMESTAMP mtime "%Y-%m-%d %H:%M:%S UTC" UTC)  # SOURCE_DATE_EPOCH when it is set
file(REMOVE ${OUTPUT})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env TZ=UTC ${CMAKE_COMMAND} -E tar cf ${OUTPUT} --format=zip "--mtime=${mtime}" ${FILES}
  WORKING_DIRECTORY ${DIRECTORY} COMMAND_ERROR_IS_FATAL ANY)
