# -*- coding: utf-8 -*-
# Copyright: (c) 2026, Orvanthe
# MIT License (see LICENSE at the top of the kit's sources)
#
# The controller's side of the module orvanthe_client: a task that carries
# the setup code runs only pipelined. Without pipelining Ansible would first
# write the module, with the code among its arguments, into a temporary
# file on the machine (mode 0744, left there if the connection drops), so
# such a task fails here, before anything reaches the machine, with the
# reasons. Any other task runs as Ansible runs every module.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

from ansible import constants as C
from ansible.plugins.action.normal import ActionModule as NormalAction

REFUSED = (
    "orvanthe_client carries the setup code and runs only pipelined, but here Ansible would first copy it, "
    "with the code, into a temporary file on the machine: %s. It needs pipelining on (ansible.cfg: "
    "[connection] pipelining = True), a become method that keeps it (sudo, doas; not su), "
    "and neither keep_remote_files nor async"
)


class ActionModule(NormalAction):

    def _not_pipelined_because(self, wrap_async):
        """Why Ansible would not pipeline this task's module, as sentences;
        empty when it will."""
        connection = self._connection
        try:
            enabled = connection.get_option("pipelining")
        except (KeyError, AttributeError, ValueError):
            enabled = self._play_context.pipelining
        reasons = []
        if not connection.has_pipelining:
            reasons.append("the connection %s cannot pipeline" % connection.transport)
        elif not (enabled or connection.always_pipeline_modules):
            reasons.append("pipelining is off")
        if connection.become and connection.become.name == "su":
            reasons.append("the become method su turns pipelining off")
        if C.DEFAULT_KEEP_REMOTE_FILES:
            reasons.append("keep_remote_files is on")
        if wrap_async:
            reasons.append("an async task runs from a file")
        if not reasons and not self._is_pipelining_enabled("new", wrap_async):
            reasons.append("Ansible does not pipeline this task")
        return reasons

    def run(self, tmp=None, task_vars=None):
        if self._task.args.get("code") and self._task.args.get("state", "present") == "present":
            wrap_async = self._task.async_val and not self._connection.has_native_async
            reasons = self._not_pipelined_because(wrap_async)
            if reasons:
                return dict(failed=True, changed=False, msg=REFUSED % "; ".join(reasons))
        return super(ActionModule, self).run(tmp, task_vars)
