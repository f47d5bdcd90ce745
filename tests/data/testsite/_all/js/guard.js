// Loaded first by every page: keeps what the page's own scripts throw, so the report can list it.
window.__pageErrors = [];
addEventListener('error', function (e) { __pageErrors.push(String(e.message)); });
addEventListener('unhandledrejection', function (e) { __pageErrors.push('unhandled rejection: ' + String(e.reason)); });
