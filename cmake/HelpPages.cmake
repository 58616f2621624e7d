# The operator's pages of docs/ that make the server's help file (scripts/make-help.py), in
# their order there; read by the build of the help file and by the test of its check.
set(ORVANE_HELP_SOURCES)
foreach(page install server console device)
  list(APPEND ORVANE_HELP_SOURCES ${PROJECT_SOURCE_DIR}/docs/${page}.md)
endforeach()
