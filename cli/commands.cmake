# One line per source file of the sub-commands and their parts.
target_sources(pellicor_cli_parts PRIVATE
  command_table.cpp
  option_parser.cpp
  run_command.cpp
  archive_password_input.cpp
  run_options.cpp
  run_report_file.cpp
  filter_options.cpp
  json_output.cpp
  inspect_command.cpp
  store_inspection.cpp
  inspect_text_output.cpp
  terminal_text.cpp
  inspect_json_output.cpp
  plan_command.cpp
  verify_command.cpp
  copy_command.cpp
  restore_command.cpp
  hidden_file_on_signal.cpp
  sample_command.cpp
  sample_data.cpp
  sample_messages.cpp
  sample_mailbox.cpp
)
