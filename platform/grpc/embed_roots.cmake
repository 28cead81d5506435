# Writes a C++ source holding the PEM bundle ${BUNDLE} as one string (the web roots
# trusted by TLS channels). A missing bundle gives an empty set, with a warning.
if(EXISTS "${BUNDLE}")
  file(READ "${BUNDLE}" _pem)
else()
  message(WARNING "root certificate bundle ${BUNDLE} not found: no web roots compiled in")
  set(_pem "")
endif()
file(WRITE "${OUT}.tmp"
  "// Generated from ${BUNDLE}; do not edit.\n"
  "#include <string_view>\n"
  "namespace platform::grpc {\n"
  "std::string_view web_roots_pem() {\n"
  "  static constexpr char kPem[] = R\"MIRNROOTS(${_pem})MIRNROOTS\";\n"
  "  return std::string_view(kPem, sizeof kPem - 1);\n"
  "}\n"
  "}  // namespace platform::grpc\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
