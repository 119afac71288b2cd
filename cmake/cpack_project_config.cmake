# Read by cpack as it makes a package: where SOURCE_DATE_EPOCH is not set, it is the time of the
# last commit, so that every file of the package gets that time and two packages of one commit
# are the same byte for byte.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND CPACK_ROLLBOOK_SOURCE_DIR)
  execute_process(COMMAND git -C "${CPACK_ROLLBOOK_SOURCE_DIR}" log -1 --format=%ct
    OUTPUT_VARIABLE ROLLBOOK_COMMIT_TIME OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE ROLLBOOK_GIT_STATUS ERROR_QUIET)
  if(ROLLBOOK_GIT_STATUS EQUAL 0 AND ROLLBOOK_COMMIT_TIME MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} "${ROLLBOOK_COMMIT_TIME}")
  endif()
endif()
