# Writes a C++ source holding the PEM bundle ${BUNDLE} (platform/tls/roots.pem) as one
# string: the web roots trusted by TLS connections.
if(NOT EXISTS "${BUNDLE}")
  message(FATAL_ERROR "root certificate bundle ${BUNDLE} not found (scripts/update-roots writes it)")
endif()
file(READ "${BUNDLE}" _pem)
file(WRITE "${OUT}.tmp"
  "// Generated from ${BUNDLE}; do not edit.\n"
  "#include <string_view>\n"
  "namespace platform::tls {\n"
  "std::string_view web_roots_pem() {\n"
  "  static constexpr char kPem[] = R\"MIRNROOTS(${_pem})MIRNROOTS\";\n"
  "  return std::string_view(kPem, sizeof kPem - 1);\n"
  "}\n"
  "}  // namespace platform::tls\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
