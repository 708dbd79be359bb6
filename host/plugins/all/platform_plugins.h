// Every platform plugin of the host, for an application's start.
#pragma once

#include "asset_protocol.h"
#include "deep_link.h"
#include "dialog.h"
#include "fs_plugin.h"
#include "opener.h"
#include "path_plugin.h"
#include "process_plugin.h"
#include "resources.h"
#include "scope.h"
#include "shell_plugin.h"
#include "single_instance.h"
#include "updater.h"
#include "window_plugins.h"
