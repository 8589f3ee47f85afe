# One line per sub-command source file.
target_sources(pellicor-cli PRIVATE
  command_table.cpp
  run_command.cpp
  parallel_sources.cpp
  run_report_file.cpp
  filter_options.cpp
  inspect_command.cpp
  plan_command.cpp
  verify_command.cpp
  copy_command.cpp
  sample_command.cpp
)
