# The shared test files that need no POSIX system. The Windows suite runs them under Wine; the
# Linux suites label their tests "portable", and every other test "posix_only": those start nginx
# or the scripted server in the test's own process, fork, send signals, read /proc or mount small
# file systems. `ctest -L posix_only` lists them.
set(KESTREL_PORTABLE_TESTS
  common/entry_name_test.cc common/format_test.cc common/machine_test.cc
  kestrel/client_settings_test.cc kestrel/in_use_test.cc kestrel/package_name_test.cc kestrel/pipeline_test.cc
  kestrel/progress_model_test.cc kestrel/status_callback_test.cc
  kestrel/uninstall_test.cc
  patch/encoder_test.cc publisher/pack_test.cc publisher/progress_test.cc
  publisher/reuse_record_test.cc publisher/work_pool_test.cc
  quillon/figures_test.cc quillon/state_file_test.cc)
