// The executable's entry lives with its platform host (shell/gtk, shell/win32).
