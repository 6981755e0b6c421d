/* autovideoflip for GStreamer releases older than 1.24, which lack it
 * (Debian 12 has 1.22).
 *
 * WebKitGTK's media recorder puts an `autovideoflip` in front of its video
 * encoder, sets its `video-direction` to follow the stream's image-orientation
 * tag, and links it through its "sink" and "src" pads. Without the element the
 * recording's video branch never links and every clip with a picture comes out
 * empty. This is that element, cut down to what the recorder uses: a bin whose
 * two ghost pads wrap one `videoflip`, with the same `video-direction` property
 * (the GstVideoDirection interface) handed through. GStreamer's own element
 * also picks a GL or hardware flipper by the buffers' memory; the recorder's
 * frames here are raw video in system memory, which `videoflip` takes.
 *
 * The program offers this plugin only to a GStreamer older than 1.24
 * (shell/gtk/src/gstreamer_elements.cpp); a newer one uses its own. */
#include <gst/gst.h>
#include <gst/video/video.h>

GST_DEBUG_CATEGORY_STATIC(ovrel_auto_video_flip_debug);
#define GST_CAT_DEFAULT ovrel_auto_video_flip_debug

typedef struct {
  GstBin parent;
  GstElement *flip; /* NULL when the system has no videoflip */
  GstVideoOrientationMethod direction;
} OvrelAutoVideoFlip;

typedef struct {
  GstBinClass parent_class;
} OvrelAutoVideoFlipClass;

enum { PROP_0, PROP_VIDEO_DIRECTION };

static GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
static GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

/* The interface has no methods: it only declares the property. */
static void ovrel_auto_video_flip_direction_init(GstVideoDirectionInterface *iface) { (void)iface; }

GType ovrel_auto_video_flip_get_type(void);
G_DEFINE_TYPE_WITH_CODE(OvrelAutoVideoFlip, ovrel_auto_video_flip, GST_TYPE_BIN,
                        G_IMPLEMENT_INTERFACE(GST_TYPE_VIDEO_DIRECTION, ovrel_auto_video_flip_direction_init))

#define OVREL_AUTO_VIDEO_FLIP(obj) ((OvrelAutoVideoFlip *)(obj))

static void ovrel_auto_video_flip_set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec) {
  OvrelAutoVideoFlip *self = OVREL_AUTO_VIDEO_FLIP(object);
  if (id != PROP_VIDEO_DIRECTION) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    return;
  }
  GST_OBJECT_LOCK(self);
  self->direction = (GstVideoOrientationMethod)g_value_get_enum(value);
  GST_OBJECT_UNLOCK(self);
  GST_DEBUG_OBJECT(self, "video-direction %d", self->direction);
  if (self->flip) g_object_set(self->flip, "video-direction", self->direction, NULL);
}

static void ovrel_auto_video_flip_get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
  OvrelAutoVideoFlip *self = OVREL_AUTO_VIDEO_FLIP(object);
  if (id != PROP_VIDEO_DIRECTION) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    return;
  }
  GST_OBJECT_LOCK(self);
  g_value_set_enum(value, self->direction);
  GST_OBJECT_UNLOCK(self);
}

/* Without videoflip (its plugins package missing) the bin cannot start: it
 * says which element is missing, as a bin that failed to make it would. */
static GstStateChangeReturn ovrel_auto_video_flip_change_state(GstElement *element, GstStateChange transition) {
  OvrelAutoVideoFlip *self = OVREL_AUTO_VIDEO_FLIP(element);
  if (transition == GST_STATE_CHANGE_NULL_TO_READY && !self->flip) {
    GST_ELEMENT_ERROR(self, CORE, MISSING_PLUGIN, ("GStreamer element videoflip not found"),
                      ("autovideoflip wraps videoflip (gst-plugins-good)"));
    return GST_STATE_CHANGE_FAILURE;
  }
  return GST_ELEMENT_CLASS(ovrel_auto_video_flip_parent_class)->change_state(element, transition);
}

static void ovrel_auto_video_flip_class_init(OvrelAutoVideoFlipClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  GstElementClass *element_class = GST_ELEMENT_CLASS(klass);
  object_class->set_property = ovrel_auto_video_flip_set_property;
  object_class->get_property = ovrel_auto_video_flip_get_property;
  g_object_class_override_property(object_class, PROP_VIDEO_DIRECTION, "video-direction");
  element_class->change_state = ovrel_auto_video_flip_change_state;
  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(element_class, "Flip video", "Bin/Filter/Effect/Video",
                                        "Flips and rotates video with videoflip (for GStreamer before 1.24)",
                                        "Ovrel");
}

static void add_ghost_pad(OvrelAutoVideoFlip *self, const char *name) {
  GstPadTemplate *templ = gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(self), name);
  GstPad *ghost = gst_ghost_pad_new_no_target_from_template(name, templ);
  if (self->flip) {
    GstPad *target = gst_element_get_static_pad(self->flip, name);
    gst_ghost_pad_set_target(GST_GHOST_PAD(ghost), target);
    gst_object_unref(target);
  }
  gst_element_add_pad(GST_ELEMENT(self), ghost);
}

static void ovrel_auto_video_flip_init(OvrelAutoVideoFlip *self) {
  self->direction = GST_VIDEO_ORIENTATION_IDENTITY;
  self->flip = gst_element_factory_make("videoflip", NULL);
  if (self->flip) gst_bin_add(GST_BIN(self), self->flip);
  add_ghost_pad(self, "sink");
  add_ghost_pad(self, "src");
}

static gboolean plugin_init(GstPlugin *plugin) {
  GST_DEBUG_CATEGORY_INIT(ovrel_auto_video_flip_debug, "autovideoflip", 0, "autovideoflip over videoflip");
  return gst_element_register(plugin, "autovideoflip", GST_RANK_NONE, ovrel_auto_video_flip_get_type());
}

/* The plugin's own name tells this autovideoflip from the system's in a
 * registry listing. */
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, ovrelautovideoflip,
                  "autovideoflip over videoflip, for GStreamer releases that lack it", plugin_init, OVREL_VERSION,
                  "unknown", "Ovrel", "Ovrel")
