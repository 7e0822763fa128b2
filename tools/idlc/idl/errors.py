"""Errors of an interface definition: every one names the file and line it comes from."""


class IdlError(Exception):
    def __init__(self, where, reason):
        self.file, self.line = where
        self.reason = reason
        super().__init__(f"{self.file}:{self.line}: {reason}")
