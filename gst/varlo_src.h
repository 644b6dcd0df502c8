#pragma once
// varlosrc: a live source of the pictures of a Varlo H6W2 board. It opens
// the board, loads a step directory, runs one stream step and then grabs its
// pictures one after another into buffers of a pool sized to the frame.
#include <gst/base/gstpushsrc.h>
#include <gst/gst.h>

G_BEGIN_DECLS

#define GST_TYPE_VARLO_SRC (gst_varlo_src_get_type())
G_DECLARE_FINAL_TYPE(GstVarloSrc, gst_varlo_src, GST, VARLO_SRC, GstPushSrc)

G_END_DECLS
