"""Paths between Linux and the programs that Wine runs, for test scripts."""
import os


def windows_path(path):
    """A Linux path as a program under Wine names it: on drive Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")
