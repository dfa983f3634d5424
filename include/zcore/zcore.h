/* SPDX-License-Identifier: MIT */
/**
 * @file
 * include/zcore/zcore.h: the one header programs include; it pulls in every
 * family's header.
 */
#ifndef ZCORE_ZCORE_H
#define ZCORE_ZCORE_H

#include <zcore/ztypes.h>
#include <zcore/zerror.h>
#include <zcore/zmem.h>
#include <zcore/zmain.h>
#include <zcore/zstring.h>
#include <zcore/zlist.h>
#include <zcore/zhashtable.h>
#include <zcore/ztree.h>
#include <zcore/zcryptohash.h>
#include <zcore/zmutex.h>
#include <zcore/zatomic.h>
#include <zcore/zspinlock.h>
#include <zcore/zuthread.h>
#include <zcore/zcondvariable.h>
#include <zcore/zrwlock.h>
#include <zcore/zsemaphore.h>
#include <zcore/zinifile.h>
#include <zcore/zdir.h>
#include <zcore/zfile.h>
#include <zcore/zlibraryloader.h>
#include <zcore/ztimeprofiler.h>
#include <zcore/zprocess.h>
#include <zcore/zsocketaddress.h>
#include <zcore/zsocket.h>
#include <zcore/zshm.h>
#include <zcore/zshmbuffer.h>

#endif /* ZCORE_ZCORE_H */
