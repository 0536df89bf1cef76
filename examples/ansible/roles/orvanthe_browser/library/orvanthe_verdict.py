#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: (c) 2026, Orvanthe
# MIT License (see LICENSE at the top of the kit's sources)
#
# The documentation of the action orvanthe_verdict, which runs on the
# controller only (action_plugins/orvanthe_verdict.py); nothing of it runs
# on the machine.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: orvanthe_verdict
short_description: Fails a machine on which orvanthe-browser verify found a problem, or warns
version_added: "1.0.0"
description:
  - Judges the document of C(orvanthe-browser verify --json) on the controller.
    When its C(ok) is false (a browser build will not apply the client's
    settings, or a file of the kit is missing or changed), the task fails
    with verify's sentence for each problem, each after the build's title or
    "the kit's own files"; verify's exit code is not part of the message.
  - With C(on_failure=warn) the same sentences are the task's warning, shown
    without C(-v), and the task succeeds.
options:
  report:
    description: The document that C(orvanthe-browser verify --json) printed.
    type: dict
    required: true
  on_failure:
    description: Whether a report with problems fails the task or warns.
    type: str
    choices: [fail, warn]
    default: fail
notes:
  - An action plugin that runs on the controller only; supports check mode.
author:
  - Orvanthe (support@orvanthe.example)
"""

EXAMPLES = r"""
- name: Check verify's verdict
  orvanthe_verdict:
    report: "{{ orvanthe_verify.stdout | from_json }}"
    on_failure: warn
"""

RETURN = r"""
msg:
  description: What verify found, in its own sentences.
  returned: always
  type: str
"""
