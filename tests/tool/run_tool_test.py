"""Runs one velmark-host test; see toolharness.py."""

import sys

import toolharness

if __name__ == "__main__":
    sys.exit(toolharness.main(sys.argv[1:]))
