// The fixed script texts the filter puts into pages: ahead of the first SCRIPT element (error
// suppression, window-opening override) and at the document's end (the load/unload chain).
#ifndef VANTREL_HTML_POPUP_SCRIPTS_H
#define VANTREL_HTML_POPUP_SCRIPTS_H

namespace vantrel {

constexpr char SCRIPT_LEAD[] = "\n";
constexpr char SCRIPT_VBSCRIPT_BLOCK[] = "<script language=\"VBScript\">\n</script>\n\n";
constexpr char SCRIPT_JAVASCRIPT_OPEN[] = "<script language=\"JavaScript\">\n<!--\n\n";
constexpr char SCRIPT_ERROR_SUPPRESSION[] =
    "function OxaError()\n{\n  return true;\n}\n\nwindow.onerror = OxaError;\n\n";
constexpr char SCRIPT_WINDOW_OPEN_OVERRIDE[] =
    "var OxaRealWinOpen = window.open;\n\nfunction OxaWinOpen(url, name, attributes)\n{\n"
    "  return (new Object());\n}\n\nwindow.open = OxaWinOpen;\n\n";
constexpr char SCRIPT_JAVASCRIPT_CLOSE[] = "//-->\n</script>\n\n";
constexpr char SCRIPT_ON_LOAD[] =
    "\n<script language=\"JavaScript\">\n<!--\nvar OxaRealOnLoad;\nvar OxaRealOnUnload;\n\n"
    "function OxaOnUnload()\n{\n  window.open = OxaWinOpen;\n  if(OxaRealOnUnload != null)\n"
    "     OxaRealOnUnload();\n}\n\nfunction OxaOnLoad()\n{\n  if(OxaRealOnLoad != null)\n"
    "     OxaRealOnLoad();\n  window.open = OxaRealWinOpen;\n  OxaRealOnUnload = window.onunload;\n"
    "  window.onunload = OxaOnUnload;\n}\n\nOxaRealOnLoad = window.onload;\nwindow.onload = OxaOnLoad;\n\n"
    "//-->\n</script>\n\n";

// The comment put at the document's start and end when the option HTMLDebugComments is present.
constexpr char DEBUG_COMMENT[] = "\n<!-- CAdvertisements -->\n";

}  // namespace vantrel

#endif
