"""Helpers shared by the benchmarks: process control and the engine's memory figures."""

import subprocess


def stop_process(process, stop_signal):
    """Asks a process to stop, and kills it when it has not stopped within 10 seconds."""
    if process.poll() is None:
        process.send_signal(stop_signal)
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(timeout=10)


def reset_peak_memory(pid):
    """Resets the kernel's peak resident set size of a process; False where that is refused."""
    try:
        with open(f"/proc/{pid}/clear_refs", "w") as out:
            out.write("5")
        return True
    except OSError:
        return False


def nginx_config(prefix, listen, root, worker_connections, extra="", access_log=False):
    """An nginx configuration with Debian's shipped settings (worker_processes auto, sendfile on,
    tcp_nopush on, its MIME table) that keeps its pid, log and temporary folders in `prefix` and
    serves `root` on `listen` (address:port); `extra` adds lines to the http block. With
    `access_log` every request is logged to prefix/access.log in nginx's default format, as
    Debian's configuration logs them; otherwise none is."""
    access = f"{prefix}/access.log" if access_log else "off"
    temp = {kind: f"{prefix}/{kind}" for kind in ("body", "proxy", "fastcgi", "uwsgi", "scgi")}
    return f"""daemon off;
worker_processes auto;
pid {prefix}/nginx.pid;
error_log {prefix}/error.log;
events {{
  worker_connections {worker_connections};
}}
http {{
  sendfile on;
  tcp_nopush on;
  types_hash_max_size 2048;
  include /etc/nginx/mime.types;
  default_type application/octet-stream;
  access_log {access};{extra}
  client_body_temp_path {temp['body']};
  proxy_temp_path {temp['proxy']};
  fastcgi_temp_path {temp['fastcgi']};
  uwsgi_temp_path {temp['uwsgi']};
  scgi_temp_path {temp['scgi']};
  server {{
    listen {listen};
    root {root};
  }}
}}
"""
