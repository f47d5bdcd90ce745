# Case-insensitive search, the pattern index, and the store's answers against the linear scan.
vantrel_add_test(find_no_case_test SOURCES find_no_case_test.cpp LIBS vantrel_core)
vantrel_add_test(pattern_index_test SOURCES pattern_index_test.cpp LIBS vantrel_core)
vantrel_add_test(match_differential_test SOURCES match_differential_test.cpp LIBS vantrel_core)
# Publishing rule sets: tests during a publisher's reading, serial publishers, readers on 8 threads.
vantrel_add_test(rule_publication_test SOURCES rule_publication_test.cpp LIBS vantrel_core)
# Patterns limited to kinds and parties: their text, the index against the scan, the request question.
vantrel_add_test(request_kinds_test SOURCES request_kinds_test.cpp LIBS vantrel_core)
