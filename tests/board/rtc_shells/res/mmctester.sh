#!/sbin/sh
# The probe of this case: names every descriptor it inherited beyond the
# standard streams (its own script file aside), then leaves the stand-in's
# capacity.
for f in /proc/$$/fd/*; do
    [ -e "$f" ] || continue
    n=${f##*/}
    t=$(busybox readlink "$f")
    [ "$n" -gt 2 ] && [ "$t" != /res/mmctester.sh ] && echo "mmc probe holds $t"
done
echo "mmc probe descriptors listed"
busybox cp /etc/board/sd_capacity /data/sd_capacity
