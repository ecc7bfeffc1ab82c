// The open-file dialog, reached through one function that tests replace.
