# -*- coding: utf-8 -*-
# Copyright: (c) 2026, Orvanthe
# MIT License (see LICENSE at the top of the kit's sources)
#
# verify's verdict on one machine, on the controller: a machine on which a
# browser build will not apply the client's settings, or a file of the kit
# is missing or changed, fails with verify's own sentences for each problem
# (on_failure=fail), or keeps going with them as the task's warning, shown
# without -v (on_failure=warn). The report is verify --json's document;
# nothing of the machine is asked again.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

from ansible.plugins.action import ActionBase

KIT_FILES = "the kit's own files"
HEADLINE = "orvanthe-browser verify: the client's settings do not all apply on this machine: %s"


def problem_words(report):
    """Each problem of the report as "where: verify's sentence"."""
    words = []
    for build in report.get("builds") or []:
        for problem in build.get("problems") or []:
            words.append("%s: %s" % (build.get("title"), problem.get("message")))
    kit = report.get("kit")
    for problem in (kit.get("problems") if isinstance(kit, dict) else None) or []:
        words.append("%s: %s" % (KIT_FILES, problem.get("message")))
    return words


class ActionModule(ActionBase):

    _VALID_ARGS = frozenset(("report", "on_failure"))
    TRANSFERS_FILES = False

    def run(self, tmp=None, task_vars=None):
        result = super(ActionModule, self).run(tmp, task_vars)
        report = self._task.args.get("report")
        on_failure = self._task.args.get("on_failure", "fail")
        result["changed"] = False
        if on_failure not in ("fail", "warn"):
            result.update(failed=True, msg="on_failure is fail or warn, not %r" % (on_failure,))
            return result
        if not isinstance(report, dict):
            result.update(failed=True, msg="report is not verify --json's document")
            return result
        if report.get("ok"):
            result["msg"] = "orvanthe-browser verify: every setting applies and the kit's files are in place"
            return result
        words = problem_words(report) or ["verify found a problem that its report does not name"]
        msg = HEADLINE % "; ".join(words)
        if on_failure == "fail":
            result.update(failed=True, msg=msg)
        else:
            result.update(msg=msg, warnings=[msg])
        return result
