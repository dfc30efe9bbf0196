# Run by `cmake --install` (and cpack): the manual page and the README as
# installed, naming the installed files under this install's prefix.
file(MAKE_DIRECTORY "${TWILIO_DOCS}/installed")
foreach(doc "twilio-plugin.1;${TWILIO_DOCS}/twilio-plugin.1" "README.md;--readme;${TWILIO_SOURCE}/README.md")
  list(POP_FRONT doc name)
  execute_process(COMMAND "${TWILIO_PYTHON}" "${TWILIO_SOURCE}/packaging/docs.py" --prefix "${CMAKE_INSTALL_PREFIX}"
                          ${doc} "${TWILIO_DOCS}/installed/${name}.gz" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
